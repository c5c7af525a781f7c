// Whether the session's password slot was wiped: every character of it zero.
#pragma once

#include "session/call_session.h"

namespace kvtest {

inline bool SessionPasswordIsWiped() {
    for (char16_t c : kv::Session().SessionPassword) {
        if (c != u'\0')
            return false;
    }
    return true;
}

}  // namespace kvtest

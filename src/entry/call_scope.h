// The frame that every exported call holds for its whole run: the process-wide lock (calls that
// overlap from several threads run one after another) and one registry transaction (what the
// call writes lands whole or not at all). A change notice asked for during the call is posted
// only after the outermost scope has committed, so that the service never reads a registry that
// the call has not finished writing.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/registry_transaction.h"

namespace kv {

class CallScope {
public:
    CallScope();
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    // False when the call's transaction could not be opened (the store is held by another
    // process for longer than the busy wait, or cannot be used): the call must then do nothing.
    bool Active() const { return m_transaction.Active(); }

    // Commits the transaction (only the outermost scope reaches the store) and then posts the
    // deferred notice. False when the store refused the commit: nothing of the call landed
    // and no notice is posted.
    bool Commit();

    // Asks for the change notice (code, Windows session id) to be posted after the commit of the
    // outermost scope. A scope that ends without a commit drops it.
    static void DeferChangeNotice(uint32_t code, uint32_t session);

private:
    // The numbering of imported rules and gateway entries names registry keys and values: a call
    // whose writes are rolled back must not move it on, or the next import would neither clear
    // the old rules nor restart their numbers.
    struct Numbering {
        uint32_t process, signature, file, registry, gatewayEntry;
    };

    std::unique_lock<std::recursive_mutex> m_lock;
    platform::RegistryTransaction m_transaction;
    bool m_outermost;
    bool m_committed = false;
    Numbering m_numbering{};
};

// The service's pipe and the message of the change notice.
extern const char16_t kServicePipeName[];
constexpr uint32_t kChangeNoticeMessage = 32977;

}  // namespace kv

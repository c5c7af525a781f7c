/*
 * Builds a quoted JSON string in two passes: bad UTF-8 is first replaced so the result is always
 * valid text, then characters that JSON forbids inside quotes are escaped.
 */
#include "json_text.h"

#include <cstdio>

#include "utf.h"

namespace kvtool {

std::string JsonString(const std::string& text) {
    std::string valid = text;
    // One bad byte makes every non-ASCII byte a U+FFFD, even those of well-formed characters: C3
    // A9 FF becomes three.
    if (!DecodeUtf8(text)) {
        valid.clear();
        for (char c : text)
            valid += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : "\xEF\xBF\xBD";
    }
    std::string out = "\"";
    for (char c : valid) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // The cast keeps UTF-8 bytes from 0x80 up, negative where char is signed, out of
                // this branch.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

}  // namespace kvtool

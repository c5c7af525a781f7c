/*
 * Keeps registry strings sealed for this machine and opens them again. Writing splits the
 * characters into bytes, seals them and puts the marker before the hexadecimal digits; reading
 * checks that form, then undoes the steps in reverse. The exported setter first opens what the
 * value already holds and writes only when that differs from the new text.
 */
#include "protected_string.h"

#include <vector>

#include "machine_seal.h"
#include "registry_value.h"
#include "utf8.h"
#include "utilsdll.h"

namespace utilsdll {

const char16_t kProtectedMarker[] = u"KVPROT1:";

namespace {

// The array counts its terminating zero: 18 bytes / 2 - 1 = 8 characters. sizeof needs the
// definition above, since the header declares the array without a size.
constexpr size_t kMarkerLength = sizeof(kProtectedMarker) / sizeof(char16_t) - 1;

bool IsHexDigit(WCHAR c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

bool HasMarker(const WCHAR* text, size_t length) {
    if (text == nullptr || length < kMarkerLength)
        return false;
    for (size_t i = 0; i < kMarkerLength; ++i)
        if (text[i] != kProtectedMarker[i])
            return false;
    return true;
}

}  // namespace

bool IsProtectedText(const WCHAR* text, size_t length) {
    if (!HasMarker(text, length))
        return false;
    size_t digits = length - kMarkerLength;
    if (digits % 2 != 0 || digits < 2 * size_t{MachineSealOverhead()})
        return false;
    for (size_t i = kMarkerLength; i < length; ++i)
        if (!IsHexDigit(text[i]))
            return false;
    return true;
}

bool ProtectText(const WCHAR* plain, size_t length, std::u16string& stored) {
    if (plain == nullptr && length != 0)
        return false;
    if (length > (0xFFFFFFFFu - MachineSealOverhead()) / 2 / 2)  // keeps the hexadecimal in range
        return false;
    DWORD plain_bytes = static_cast<DWORD>(length * 2);
    kv::SecureBuffer<BYTE> bytes(plain_bytes);
    // Low byte first, whatever the host's byte order: 0x20AC becomes AC 20.
    for (size_t i = 0; i < length; ++i) {
        bytes[2 * i] = static_cast<BYTE>(plain[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<BYTE>(plain[i] >> 8);
    }
    std::vector<BYTE> sealed;
    // With at most 0x3FFFFFFF sealed bytes there are at most 0x7FFFFFFE digits, so the casts to
    // DWORD below lose nothing.
    if (!SealForMachine(bytes.data(), plain_bytes, sealed) || sealed.size() > 0x7FFFFFFFu / 2)
        return false;
    DWORD sealed_bytes = static_cast<DWORD>(sealed.size());
    std::u16string text(kProtectedMarker);
    text.resize(kMarkerLength + 2 * size_t{sealed_bytes} + 1);
    // count goes in as the room after the marker, one more than two digits per byte, and comes
    // back as the length to keep.
    DWORD count = static_cast<DWORD>(text.size() - kMarkerLength);
    if (!bin2hexT(sealed.data(), sealed_bytes, &text[kMarkerLength], &count))
        return false;
    text.resize(kMarkerLength + count);
    stored = std::move(text);
    return true;
}

bool UnprotectText(const WCHAR* stored, size_t length, kv::SecureWString& plain) {
    if (!IsProtectedText(stored, length))
        return false;
    DWORD digits = static_cast<DWORD>(length - kMarkerLength);
    std::vector<BYTE> sealed(digits / 2);
    DWORD sealed_bytes = static_cast<DWORD>(sealed.size());
    if (!hex2bin(stored + kMarkerLength, digits, sealed.data(), &sealed_bytes))
        return false;
    kv::SecureBuffer<BYTE> bytes;
    if (!OpenForMachine(sealed.data(), sealed_bytes, bytes) || bytes.size() % 2 != 0)
        return false;
    DWORD plain_bytes = static_cast<DWORD>(bytes.size());
    // plain is first touched here, once the seal has opened, so a failure leaves its old content.
    // Reserving the full length keeps push_back from moving the buffer and leaving a copy of the
    // secret behind.
    plain.Wipe();
    std::u16string& text = plain.str();
    text.reserve(plain_bytes / 2);
    for (DWORD i = 0; i < plain_bytes / 2; ++i)
        text.push_back(static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
    return true;
}

}  // namespace utilsdll

using utilsdll::RawValue;
using utilsdll::ReadRawValue;

namespace {

// Whether the value already holds text protected: a string that opens under this machine's key
// to the same characters. Sealing again would store other bytes for the same secret (a fresh
// nonce each time), so that a store compared before and after shows a change where there is none.
bool HoldsProtected(HKEY key, const WCHAR* name, const WCHAR* text, size_t length) {
    RawValue value;
    // An expandable string never counts as a match, so it is sealed anew and stored as REG_SZ.
    if (!ReadRawValue(key, name, value) || value.type != REG_SZ)
        return false;
    kv::SecureWString plain;
    const WCHAR* stored = reinterpret_cast<const WCHAR*>(value.data.get());
    if (!utilsdll::UnprotectText(stored, utilsdll::TextLength(value), plain))
        return false;
    return plain.str().size() == length && plain.str().compare(0, length, text, length) == 0;
}

}  // namespace

extern "C" {

BOOL reg_setstring_encW(HKEY key, const WCHAR* name, const WCHAR* text) {
    if (key == nullptr || text == nullptr)
        return FALSE;
    const size_t length = utilsdll::WideLength(text);
    if (HoldsProtected(key, name, text, length))
        return TRUE;
    std::u16string stored;
    if (!utilsdll::ProtectText(text, length, stored))
        return FALSE;
    // The marker and digits contain no zero character, so a zero-terminated write stores them
    // whole.
    return reg_setstringW(key, name, stored.c_str());
}

// Looks at the form without opening the seal, so TRUE does not promise that the text can be read
// here.
BOOL reg_is_encrypted_valueW(HKEY key, const WCHAR* name) {
    RawValue value;
    if (!ReadRawValue(key, name, value) || (value.type != REG_SZ && value.type != REG_EXPAND_SZ))
        return FALSE;
    const WCHAR* text = reinterpret_cast<const WCHAR*>(value.data.get());
    return utilsdll::IsProtectedText(text, utilsdll::TextLength(value)) ? TRUE : FALSE;
}

}  // extern "C"

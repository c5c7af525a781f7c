// Protected registry strings: an ordinary string value holding a marker and the hexadecimal
// form of the text's UTF-16LE bytes sealed for this machine (see machine_seal.h).
// Nothing in the stored form depends on the value's name or key, so a value copied elsewhere
// on the same machine reads the same.
#pragma once

#include <string>

#include "platform/secure.h"
#include "platform/win32.h"

namespace utilsdll {

// The marker at the start of every protected string.
extern const char16_t kProtectedMarker[];

// Whether text (length characters) has the protected form: the marker followed by an even
// number of hexadecimal digits, at least those of an empty sealed text.
bool IsProtectedText(const WCHAR* text, size_t length);

bool ProtectText(const WCHAR* plain, size_t length, std::u16string& stored);
// False when the text is not in the protected form or does not open under this machine's key.
bool UnprotectText(const WCHAR* stored, size_t length, kv::SecureWString& plain);

}  // namespace utilsdll

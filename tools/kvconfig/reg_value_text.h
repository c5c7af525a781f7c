// Registry values as reg.exe writes them on its command line and prints them: the type names
// (REG_SZ, REG_DWORD, ...), the data of reg add's /d in each type, and the data column of
// reg query's lines.
#pragma once

#include <cstddef>
#include <string>

#include "platform/win32.h"

namespace kvtool {

// The name reg query prints for a type ("REG_SZ"); "REG_UNKNOWN(0x100)" for a type without one.
std::string TypeName(DWORD type);

// The type of reg add's /t TYPE, in any letter case: false for a name reg add does not take.
bool TypeFromName(const std::string& name, DWORD& type);

// The bytes that reg add stores for /d DATA in type: strings in UTF-16LE with their terminating
// zero (REG_NONE too, as reg.exe stores it), REG_MULTI_SZ split at separator (the two characters
// \0 when none is given; no empty string inside, one trailing separator allowed), numbers in
// decimal or 0x hexadecimal, REG_BINARY as hexadecimal digits (an odd count starts with a zero
// digit). False, with a sentence in error, for data that is not of the type.
bool DataFromText(DWORD type, const std::string& data, const std::string* separator,
                  std::string& bytes, std::string& error);

// The data column of reg query: strings up to their terminating zero, REG_MULTI_SZ joined by
// \0, numbers in 0x hexadecimal, everything else in upper-case hexadecimal digits.
std::string DataText(DWORD type, const BYTE* data, size_t size);

}  // namespace kvtool

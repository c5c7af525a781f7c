// Wide printf for UTF-16 text, the same on every OS. Directives follow Microsoft's wide printf:
// %s, %ls and %ws take a wide (char16_t) string, %S and %hs a narrow one (read as UTF-8, a bad
// byte giving U+FFFD); %c, %lc and %wc a wide character, %C and %hc a narrow one. The integer
// directives (%d %i %u %x %X %o) take the length modifiers hh, h, l, ll, z, j, t, I, I32, I64
// with Microsoft's sizes: l is 32 bits (LONG, DWORD) on every OS, I and z are pointer sized.
// %p prints the address as upper-case hexadecimal of the pointer's full width; %e %f %g %a (and
// upper case, L for long double) and %% are as in C. Flags (- + space # 0), width and
// precision, also given as *, are honoured. A null string argument prints "(null)". %n and
// unknown directives make the format invalid.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace wformat {

// As ISO vswprintf: writes at most count characters including the terminating zero and
// returns the number of characters written without it, or a negative number when the output
// needs count characters or more (the buffer then holds a truncated, terminated text when
// count > 0) or the format is invalid.
int Vswprintf(char16_t* buffer, size_t count, const char16_t* format, va_list args);

// The length the output would have, without the terminating zero; negative for an invalid
// format.
int Vscwprintf(const char16_t* format, va_list args);

}  // namespace wformat

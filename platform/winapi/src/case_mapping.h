// Simple Unicode case mappings (one UTF-16 code unit to one), the basis of every comparison of
// names and texts that ignores case: registry names, StrStrIW.
#pragma once

namespace kvwin {

// The simple upper-case mapping of a code unit; the unit itself when it has none.
char16_t UpperUnit(char16_t c);
// The simple lower-case mapping of a code unit; the unit itself when it has none.
char16_t LowerUnit(char16_t c);

}  // namespace kvwin

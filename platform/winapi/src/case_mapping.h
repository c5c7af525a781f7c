// Simple Unicode case mappings (one UTF-16 code unit to one), the basis of every comparison of
// names and texts that ignores case: registry names, StrStrIW.
#pragma once

namespace kvwin {

// The simple upper-case mapping of a code unit; the unit itself when it has none.
char16_t UpperUnit(char16_t c);
// The simple lower-case mapping of a code unit; the unit itself when it has none.
char16_t LowerUnit(char16_t c);
// Simple case folding (the C and S mappings of CaseFolding.txt): what StrStrIW compares.
char16_t FoldUnit(char16_t c);
// The same mapping as a table of all 65536 code units, for loops that fold every unit they
// look at: FoldMap()[c] == FoldUnit(c).
const char16_t* FoldMap();
// The unit as registry names compare it: upper-cased only where the upper-case letter maps back
// to it, so that e.g. dotless i, final sigma, long s and title-case digraphs keep their own
// identity, as the registry keeps them apart.
char16_t NameUnit(char16_t c);
// NameUnit and LowerUnit as tables, for the loops that map every unit of a name.
const char16_t* NameMap();
const char16_t* LowerMap();

}  // namespace kvwin

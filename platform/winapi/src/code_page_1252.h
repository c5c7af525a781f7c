// Windows code page 1252 (Western European): one byte per character.
#pragma once

namespace kvwin {

// The character of a byte. The five bytes the code page leaves undefined map to the C1 control
// of the same number, as Windows maps them.
char16_t Cp1252ToUnit(unsigned char byte);

// The byte of a character; false when the code page has none.
bool UnitToCp1252(char16_t unit, unsigned char* byte);

}  // namespace kvwin

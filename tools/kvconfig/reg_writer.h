// Writes the text of a .reg file in regedit's format 5: the header line, then one block per key
// ("[path]", its values, a blank line). Lines end in "\n" here; EncodeRegFile gives a file's
// bytes.
#pragma once

#include <cstddef>
#include <string>

#include "platform/win32.h"

namespace kvtool {

extern const char16_t kRegHeader[];  // "Windows Registry Editor Version 5.00"

class RegWriter {
public:
    RegWriter();

    // Starts the block of the key at full_path ("HKEY_LOCAL_MACHINE\...").
    void Key(const std::u16string& full_path);
    // One value of the current key; an empty name is the key's default value (@).
    void Value(const std::u16string& name, DWORD type, const BYTE* data, size_t size);
    // The deletions of a .reg file: the key at full_path and everything below it ([-path]), and
    // one value of the current key ("name"=-, @=- for the default value).
    void DeleteKey(const std::u16string& full_path);
    void DeleteValue(const std::u16string& name);

    // The whole text, its last block closed.
    const std::u16string& Finish();

private:
    void ValueName(const std::u16string& name);
    void StringData(const std::u16string& text);
    void DwordData(DWORD value);
    void HexData(DWORD type, const BYTE* data, size_t size);

    std::u16string m_text;
    size_t m_line_start = 0;  // where the line being written starts in m_text
    bool m_in_block = false;
};

// File bytes of a .reg text: UTF-16LE with a byte-order mark and CRLF line ends for a file,
// UTF-8 with "\n" for standard output.
enum class RegEncoding { kFile, kStdout };
std::string EncodeRegFile(const std::u16string& text, RegEncoding encoding);

}  // namespace kvtool

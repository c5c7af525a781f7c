// The hexadecimal coding of configuration files (protected texts, binary registry values):
// upper-case digit pairs written, pairs read back as the C library's strtol reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace kv {

std::string EncodeHex(const uint8_t* bytes, size_t count);
std::u16string EncodeHexWide(const uint8_t* bytes, size_t count);

// bytes is allocated with malloc (the caller frees it; never null on success, also for no
// bytes); pairs are read as strtol does; the text's content never makes the decoding fail; an odd
// last character is ignored.
bool DecodeHex(const std::string& text, uint8_t** bytes, size_t* count);
bool DecodeHex(const std::u16string& text, uint8_t** bytes, size_t* count);

// The bytes of DecodeHex, released on every path.
class HexBytes {
public:
    HexBytes() = default;
    ~HexBytes() { std::free(m_bytes); }
    HexBytes(const HexBytes&) = delete;
    HexBytes& operator=(const HexBytes&) = delete;

    template <typename String>
    bool Decode(const String& text) {
        return DecodeHex(text, &m_bytes, &m_count);
    }
    const uint8_t* data() const { return m_bytes; }
    size_t size() const { return m_count; }

private:
    uint8_t* m_bytes = nullptr;
    size_t m_count = 0;
};

}  // namespace kv

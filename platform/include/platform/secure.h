// Buffers and strings that hold secrets (passwords, decrypted texts, credential records) and
// overwrite themselves with zeros before their memory is released.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace kv {

// Overwrites n bytes at p with zeros in a way the optimiser keeps.
inline void SecureWipe(void* p, size_t n) {
    if (p == nullptr || n == 0)
        return;
#if defined(__GNUC__)
    // A whole-block fill (the configuration file's text is megabytes); the empty statement
    // after it may read the memory as far as the compiler knows, so the fill stays.
    std::memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
#else
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n--)
        *v++ = 0;
#endif
}

template <typename String>
inline void SecureWipeString(String& s) {
    if (!s.empty())
        SecureWipe(&s[0], s.size() * sizeof(s[0]));
    s.clear();
}

// A fixed-size, zero-filled buffer of T that wipes itself when it goes away.
template <typename T>
class SecureBuffer {
public:
    SecureBuffer() = default;
    explicit SecureBuffer(size_t count) : m_data(count, T()) {}
    ~SecureBuffer() { Wipe(); }
    SecureBuffer(const SecureBuffer&) = delete;
    SecureBuffer& operator=(const SecureBuffer&) = delete;
    SecureBuffer(SecureBuffer&& other) noexcept : m_data(std::move(other.m_data)) {}
    SecureBuffer& operator=(SecureBuffer&& other) noexcept {
        if (this != &other) {
            Wipe();
            m_data = std::move(other.m_data);
        }
        return *this;
    }

    T* data() { return m_data.data(); }
    const T* data() const { return m_data.data(); }
    size_t size() const { return m_data.size(); }
    size_t bytes() const { return m_data.size() * sizeof(T); }
    T& operator[](size_t i) { return m_data[i]; }
    const T& operator[](size_t i) const { return m_data[i]; }
    // Overwrites every element with zeros; the size stays.
    void Wipe() { SecureWipe(m_data.data(), m_data.size() * sizeof(T)); }

private:
    std::vector<T> m_data;
};

// A string that wipes its characters when it goes away or is reassigned.
template <typename Char>
class SecureString {
public:
    SecureString() = default;
    explicit SecureString(std::basic_string<Char> s) : m_text(std::move(s)) {}
    ~SecureString() { SecureWipeString(m_text); }
    SecureString(const SecureString& other) : m_text(other.m_text) {}
    SecureString& operator=(const SecureString& other) {
        if (this != &other) {
            SecureWipeString(m_text);
            m_text = other.m_text;
        }
        return *this;
    }

    std::basic_string<Char>& str() { return m_text; }
    const std::basic_string<Char>& str() const { return m_text; }
    const Char* c_str() const { return m_text.c_str(); }
    bool empty() const { return m_text.empty(); }
    void Wipe() { SecureWipeString(m_text); }

private:
    std::basic_string<Char> m_text;
};

using SecureWString = SecureString<char16_t>;
using SecureAString = SecureString<char>;

}  // namespace kv

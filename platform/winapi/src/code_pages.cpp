// MultiByteToWideChar, WideCharToMultiByte and GetACP for the code pages the system uses: the
// ANSI code page, UTF-8 and 1252.
#include <cstring>
#include <string>

#include "ansi_code_page.h"
#include "code_page_1252.h"
#include "winapi/winapi.h"

using namespace kvwin;

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// The code page a caller's value stands for; 0 when we do not support it.
UINT ActualCodePage(UINT codePage) {
    switch (codePage) {
        case CP_ACP:
        case CP_OEMCP:
        case CP_THREAD_ACP:
            return AnsiCodePage();
        case 1252:
        case CP_UTF8:
            return codePage;
        default:
            return 0;
    }
}

void AppendCodePoint(char32_t cp, std::u16string* out) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out->push_back(static_cast<char16_t>(cp));
    }
}

// Decodes UTF-8; returns false at the first ill-formed sequence when `strict`. Otherwise an
// ill-formed sequence becomes U+FFFD for each maximal part of it that could begin a well-formed
// sequence, except that a lead byte followed by a continuation byte it does not allow (an
// overlong form, a surrogate, beyond U+10FFFF) is replaced together with that byte, as Wine
// does.
bool DecodeUtf8(const unsigned char* in, size_t size, bool strict, std::u16string* out) {
    size_t i = 0;
    while (i < size) {
        unsigned char lead = in[i];
        if (lead < 0x80) {
            out->push_back(lead);
            ++i;
            continue;
        }
        int more = 0;
        char32_t cp = 0;
        unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            cp = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            cp = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        }
        size_t used = 1;
        bool ok = more > 0;
        for (int k = 0; ok && k < more; ++k) {
            if (i + used >= size) {
                ok = false;
                break;
            }
            unsigned char next = in[i + used];
            if (next < 0x80 || next > 0xBF) {
                ok = false;
                break;
            }
            if (k == 0 && (next < low || next > high)) {
                ok = false;
                ++used;
                break;
            }
            cp = (cp << 6) | (next & 0x3F);
            ++used;
        }
        if (!ok) {
            if (strict)
                return false;
            out->push_back(kReplacement);
        } else {
            AppendCodePoint(cp, out);
        }
        i += used;
    }
    return true;
}

void AppendUtf8(char32_t cp, std::string* out) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Encodes UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD, or fails when `strict`.
bool EncodeUtf8(const char16_t* in, size_t size, bool strict, std::string* out) {
    for (size_t i = 0; i < size; ++i) {
        char32_t unit = in[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < size && in[i + 1] >= 0xDC00 &&
            in[i + 1] <= 0xDFFF) {
            AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (in[i + 1] - 0xDC00), out);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            if (strict)
                return false;
            AppendUtf8(kReplacement, out);
        } else {
            AppendUtf8(unit, out);
        }
    }
    return true;
}

// Hands a converted text to the caller as Windows does: the size needed when the caller's
// size is 0, else the text when it fits, else 0 and ERROR_INSUFFICIENT_BUFFER.
template <typename Char>
int Deliver(const std::basic_string<Char>& text, Char* out, int capacity) {
    if (text.size() > static_cast<size_t>(INT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int size = static_cast<int>(text.size());
    if (capacity == 0)
        return size;
    if (size > capacity) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (size > 0)
        memcpy(out, text.data(), text.size() * sizeof(Char));
    return size;
}

int Fail(DWORD error) {
    SetLastError(error);
    return 0;
}

}  // namespace

extern "C" {

UINT GetACP(void) {
    return AnsiCodePage();
}

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
    if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (lpWideCharStr == nullptr && cchWideChar != 0))
        return Fail(ERROR_INVALID_PARAMETER);
    UINT codePage = ActualCodePage(CodePage);
    if (codePage == 0)
        return Fail(ERROR_INVALID_PARAMETER);
    bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;
    // UTF-8 named as such takes no other flag. The ANSI code page takes the flags of a Windows
    // ANSI code page also when it is UTF-8 here, so that code written for Windows works as is.
    DWORD allowed = CodePage == CP_UTF8
                        ? MB_ERR_INVALID_CHARS
                        : MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
    if ((dwFlags & ~allowed) != 0)
        return Fail(ERROR_INVALID_FLAGS);

    size_t size = cbMultiByte == -1 ? strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
    std::u16string text;
    text.reserve(size);
    if (codePage == CP_UTF8) {
        if (!DecodeUtf8(in, size, strict, &text))
            return Fail(ERROR_NO_UNICODE_TRANSLATION);
    } else {
        for (size_t i = 0; i < size; ++i)
            text.push_back(Cp1252ToUnit(in[i]));
    }
    return Deliver(text, lpWideCharStr, cchWideChar);
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        LPBOOL lpUsedDefaultChar) {
    if (lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (lpMultiByteStr == nullptr && cbMultiByte != 0))
        return Fail(ERROR_INVALID_PARAMETER);
    UINT codePage = ActualCodePage(CodePage);
    if (codePage == 0)
        return Fail(ERROR_INVALID_PARAMETER);

    size_t size = 0;
    if (cchWideChar == -1) {
        while (lpWideCharStr[size] != u'\0')
            ++size;
        ++size;
    } else {
        size = static_cast<size_t>(cchWideChar);
    }
    std::string text;
    text.reserve(size);
    if (codePage == CP_UTF8) {
        // UTF-8 can hold every character: named as such, it takes no default character. As the
        // ANSI code page it ignores one, so that code written for Windows works as is.
        if (CodePage == CP_UTF8) {
            if (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr)
                return Fail(ERROR_INVALID_PARAMETER);
            if ((dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0)
                return Fail(ERROR_INVALID_FLAGS);
        }
        if (!EncodeUtf8(lpWideCharStr, size, (dwFlags & WC_ERR_INVALID_CHARS) != 0, &text))
            return Fail(ERROR_NO_UNICODE_TRANSLATION);
        int result = Deliver(text, lpMultiByteStr, cbMultiByte);
        if (lpUsedDefaultChar != nullptr && result != 0)
            *lpUsedDefaultChar = FALSE;
        return result;
    }

    // No best-fit mapping: what 1252 cannot hold becomes the default character, never a
    // look-alike (a look-alike can turn a harmless name into a path separator or a quote).
    char fallback = lpDefaultChar != nullptr ? lpDefaultChar[0] : '?';
    bool usedDefault = false;
    for (size_t i = 0; i < size; ++i) {
        unsigned char byte;
        if (UnitToCp1252(lpWideCharStr[i], &byte)) {
            text.push_back(static_cast<char>(byte));
        } else {
            text.push_back(fallback);
            usedDefault = true;
        }
    }
    int result = Deliver(text, lpMultiByteStr, cbMultiByte);
    if (lpUsedDefaultChar != nullptr && (result != 0 || text.empty()))
        *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
    return result;
}

}  // extern "C"

#include "registry_image.h"

#include <algorithm>

#include "registry_key.h"
#include "utilsdll.h"
#include "wide.h"

namespace kvtool {

namespace {

constexpr DWORD kMaxNameChars = 16384;  // 16383 and the terminating zero
constexpr size_t kMaxDataBytes = size_t(1) << 30;

// The plain text of a protected registry string, as the utility library reads it back; nullopt
// for a value that is not one (or does not open).
std::optional<kv::SecureWString> ProtectedText(HKEY key, const std::u16string& name) {
    const WCHAR* value_name = reinterpret_cast<const WCHAR*>(name.c_str());
    if (!reg_is_encrypted_valueW(key, value_name))
        return std::nullopt;
    WCHAR* text = nullptr;
    if (!reg_getstringW(key, value_name, &text, 0) || text == nullptr) {
        reg_free(text);
        return std::nullopt;
    }
    kv::SecureWString plain;
    for (const WCHAR* p = text; *p != 0; ++p)
        plain.str().push_back(static_cast<char16_t>(*p));
    reg_free(text);  // wipes the buffer
    return plain;
}

class ImageReader {
public:
    LSTATUS ReadKey(HKEY key, const std::u16string& full_path, ImageKey& image);

    std::u16string failed_path;

private:
    LSTATUS ReadValues(HKEY key, ImageKey& image);

    std::u16string m_name = std::u16string(kMaxNameChars, u'\0');
    std::vector<BYTE> m_data = std::vector<BYTE>(4096);
};

LSTATUS ImageReader::ReadValues(HKEY key, ImageKey& image) {
    for (DWORD index = 0;;) {
        DWORD name_chars = kMaxNameChars;
        DWORD type = REG_NONE;
        DWORD size = static_cast<DWORD>(m_data.size());
        LSTATUS status = RegEnumValueW(key, index, WinBuffer(m_name), &name_chars, nullptr, &type,
                                       m_data.data(), &size);
        if (status == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (status == ERROR_MORE_DATA && m_data.size() < kMaxDataBytes) {
            m_data.resize(std::max<size_t>(size, m_data.size() * 2));
            continue;  // the same index again, with room for its data
        }
        if (status != ERROR_SUCCESS)
            return status;
        ImageValue value;
        value.name = m_name.substr(0, name_chars);
        value.type = type;
        value.data.assign(reinterpret_cast<const char*>(m_data.data()), size);
        if (type == REG_SZ)
            value.plain = ProtectedText(key, value.name);
        image.values.push_back(std::move(value));
        ++index;
    }
}

LSTATUS ImageReader::ReadKey(HKEY key, const std::u16string& full_path, ImageKey& image) {
    LSTATUS status = ReadValues(key, image);
    if (status != ERROR_SUCCESS) {
        failed_path = full_path;
        return status;
    }
    std::u16string name(256, u'\0');
    for (DWORD index = 0;;) {
        DWORD name_chars = static_cast<DWORD>(name.size());
        status = RegEnumKeyExW(key, index, WinBuffer(name), &name_chars, nullptr, nullptr, nullptr,
                               nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (status == ERROR_MORE_DATA && name.size() < kMaxNameChars) {
            name.resize(name.size() * 2);
            continue;
        }
        if (status != ERROR_SUCCESS) {
            failed_path = full_path;
            return status;
        }
        ImageKey sub_image;
        sub_image.name = name.substr(0, name_chars);
        std::u16string sub_path = full_path + u'\\' + sub_image.name;
        RegistryKey sub;
        status = RegOpenKeyExW(key, WinText(sub_image.name), 0, KEY_READ, sub.Receive());
        if (status != ERROR_SUCCESS) {
            failed_path = sub_path;
            return status;
        }
        status = ReadKey(sub.Get(), sub_path, sub_image);
        if (status != ERROR_SUCCESS)
            return status;
        image.subkeys.push_back(std::move(sub_image));
        ++index;
    }
}

}  // namespace

LSTATUS ReadRegistryImage(HKEY key, const std::u16string& full_path, ImageKey& image,
                          std::u16string& failed_path) {
    ImageReader reader;
    LSTATUS status = reader.ReadKey(key, full_path, image);
    if (status != ERROR_SUCCESS)
        failed_path = reader.failed_path;
    return status;
}

}  // namespace kvtool

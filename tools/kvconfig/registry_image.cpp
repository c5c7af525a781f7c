/*
 * Copies a key and everything below it into nested ImageKey objects, depth first: a key's values,
 * then each subkey with its whole subtree. One ImageReader carries the value reader and the
 * failing path through the recursion. The first status that is not a success ends the walk and
 * goes back up unchanged, while the path is recorded at the level where the failure happened.
 */
#include "registry_image.h"

#include "key_enum.h"
#include "registry_key.h"
#include "utilsdll.h"
#include "wide.h"

namespace kvtool {

namespace {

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

    // Shared by all levels of the recursion: ReadKey finishes a key's values before it goes down
    // to a subkey, so no two levels use it at once.
    ValueReader m_value;
};

LSTATUS ImageReader::ReadValues(HKEY key, ImageKey& image) {
    return m_value.ForEach(key, [&](const ValueReader& read) {
        ImageValue value;
        value.name = read.Name();
        value.type = read.Type();
        // The explicit size keeps zero bytes inside the data.
        value.data.assign(reinterpret_cast<const char*>(read.Data()), read.Size());
        if (value.type == REG_SZ)
            value.plain = ProtectedText(key, value.name);
        image.values.push_back(std::move(value));
    });
}

LSTATUS ImageReader::ReadKey(HKEY key, const std::u16string& full_path, ImageKey& image) {
    LSTATUS status = ReadValues(key, image);
    if (status != ERROR_SUCCESS) {
        failed_path = full_path;
        return status;
    }
    std::u16string buffer;
    for (DWORD index = 0;; ++index) {
        ImageKey sub_image;
        status = SubkeyName(key, index, buffer, sub_image.name);
        if (status == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (status != ERROR_SUCCESS) {
            failed_path = full_path;
            return status;
        }
        // Built before the open, so that a subkey that cannot be opened is named itself; a failed
        // enumeration names the parent.
        std::u16string sub_path = full_path + u'\\' + sub_image.name;
        RegistryKey sub;
        status = RegOpenKeyExW(key, WinText(sub_image.name), 0, KEY_READ, sub.Put());
        if (status != ERROR_SUCCESS) {
            failed_path = sub_path;
            return status;
        }
        // The deeper level has already set failed_path, so it is left alone here.
        status = ReadKey(sub.Get(), sub_path, sub_image);
        if (status != ERROR_SUCCESS)
            return status;
        // Appended once its subtree is complete. After a failure, image still holds the values and
        // the subkeys finished before it.
        image.subkeys.push_back(std::move(sub_image));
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

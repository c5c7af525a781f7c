/*
 * Moves a current key handle through the registry and reads or writes single values at it. Open
 * and Create resolve a path against that handle and replace it, so successive calls go deeper;
 * PushKey before them and PopKey afterwards bring the position back. Numbers go through the
 * Windows API, strings through the utility library.
 */
#include "regtree/registry.h"

#include <stdexcept>

#include "platform/secure.h"
#include "utilsdll.h"

namespace kv {

namespace {

// The roots a CRegistry starts from. They are not ours to close.
const HKEY kPredefinedKeys[] = {
    HKEY_CLASSES_ROOT,
    HKEY_CURRENT_USER,
    HKEY_LOCAL_MACHINE,
    HKEY_USERS,
};

bool IsPredefinedKey(HKEY key) {
    for (HKEY root : kPredefinedKeys) {
        if (key == root)
            return true;
    }
    return false;
}

// Null and the roots are passed over here, but a borrowed key is not known here: callers must hold
// it back themselves.
void CloseOwnedKey(HKEY key) {
    if (key != nullptr && !IsPredefinedKey(key))
        RegCloseKey(key);
}

// Open and Create take the path with one trailing backslash dropped and nothing else changed.
std::u16string SubkeyPath(const std::u16string& path) {
    // Only one backslash goes: "a\b\" becomes "a\b", while "a\\" becomes "a\".
    if (!path.empty() && path.back() == u'\\')
        return path.substr(0, path.size() - 1);
    return path;
}

constexpr REGSAM kReadWrite = KEY_READ | KEY_WRITE;

}  // namespace

CRegistry::CRegistry(bool localMachine, bool readOnly)
    : m_hKey(localMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER), m_readOnly(readOnly ? 1 : 0) {}

// The key is kept twice because m_hKey moves on with Open and Create, while m_borrowed still
// recognises the caller's handle later, in the stack too.
CRegistry::CRegistry(HKEY key, bool readOnly)
    : m_hKey(key), m_borrowed(key), m_readOnly(readOnly ? 1 : 0) {}

CRegistry::~CRegistry() {
    // The current key may also be saved, and one key may be saved more than once: every handle
    // is closed once.
    std::vector<HKEY> closed;
    // PushKey copies the handle value without opening it again, so the current key and a stack
    // entry can be one handle. Closing it twice could hit an unrelated key that has since been
    // given the same value.
    auto closeOnce = [this, &closed](HKEY key) {
        if (key == nullptr || key == m_borrowed)
            return;
        for (HKEY done : closed) {
            if (done == key)
                return;
        }
        closed.push_back(key);
        CloseOwnedKey(key);
    };
    closeOnce(m_hKey);
    m_hKey = nullptr;
    for (HKEY key : m_keyStack)
        closeOnce(key);
    m_keyStack.clear();
}

bool CRegistry::Open(const std::u16string& path) {
    m_path = path;
    const std::u16string subkey = SubkeyPath(path);
    HKEY opened = nullptr;
    m_lastError =
        RegOpenKeyExW(m_hKey, subkey.c_str(), 0, m_readOnly ? KEY_READ : kReadWrite, &opened);
    m_lastType = 0;
    m_lastSize = 0;
    if (m_lastError != ERROR_SUCCESS)
        return false;
    // Reached only on success: after a failed open the current key stays, and the next path still
    // starts from it.
    m_hKey = opened;
    return true;
}

bool CRegistry::Create(const std::u16string& path) {
    if (m_readOnly)
        return false;
    const std::u16string subkey = SubkeyPath(path);
    HKEY created = nullptr;
    // An existing key is opened with its contents kept; no disposition is asked for, so the caller
    // cannot tell that from a new key.
    m_lastError = RegCreateKeyExW(m_hKey, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  kReadWrite, nullptr, &created, nullptr);
    m_lastType = 0;
    m_lastSize = 0;
    if (m_lastError != ERROR_SUCCESS)
        return false;
    m_hKey = created;
    return true;
}

void CRegistry::Close() {
    if (m_hKey != nullptr && m_hKey != m_borrowed)
        CloseOwnedKey(m_hKey);
    m_hKey = nullptr;
}

void CRegistry::PushKey() {
    m_keyStack.insert(m_keyStack.begin(), m_hKey);
}

void CRegistry::PopKey() {
    if (m_keyStack.empty())
        throw std::out_of_range("CRegistry::PopKey without a saved key");
    HKEY saved = m_keyStack.front();
    // When nothing was opened since the push, the saved handle is the current one and must stay
    // open. Otherwise the deeper key is closed first: push A, open B, pop closes B and returns to
    // A.
    if (saved != m_hKey)
        Close();
    m_hKey = saved;
    m_keyStack.erase(m_keyStack.begin());
}

bool CRegistry::GetDWORD(const std::u16string& name, uint32_t& value) {
    // Zeroed so that a shorter value reads with its missing high bytes as 0: stored bytes 01 02
    // give 0x0201. Longer data fails and leaves the caller's value untouched.
    BYTE data[4] = {};
    DWORD type = 0;
    DWORD size = sizeof(data);
    m_lastError = RegQueryValueExW(m_hKey, name.c_str(), nullptr, &type, data, &size);
    m_lastType = type;
    m_lastSize = size;
    if (m_lastError != ERROR_SUCCESS)
        return false;
    value = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
            static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    return true;
}

bool CRegistry::GetString(const std::u16string& name, std::u16string& value) {
    WCHAR* text = nullptr;
    if (!reg_getstringW(m_hKey, name.c_str(), &text, 0) || text == nullptr) {
        if (text != nullptr)
            reg_free(text);
        return false;
    }
    value = text;
    // The text may have been stored protected: its plain copy does not outlive the call.
    SecureWipe(text, value.size() * sizeof(WCHAR));
    reg_free(text);
    return true;
}

bool CRegistry::SetString(const std::u16string& name, const std::u16string& value,
                          uint32_t protect) {
    if (m_readOnly)
        return false;
    const BOOL written = protect != 0 ? reg_setstring_encW(m_hKey, name.c_str(), value.c_str())
                                      : reg_setstringW(m_hKey, name.c_str(), value.c_str());
    // The utility library's result is only yes or no, so one error code stands for every failure.
    m_lastError = written ? ERROR_SUCCESS : ERROR_INVALID_DATA;
    m_lastType = REG_SZ;
    m_lastSize = static_cast<DWORD>(value.size() + 1);
    return written != 0;
}

bool CRegistry::SetDWORD(const std::u16string& name, uint32_t value) {
    if (m_readOnly)
        return false;
    // Lowest byte first, as GetDWORD reassembles it: 0x12345678 is stored as 78 56 34 12.
    const BYTE data[4] = {
        static_cast<BYTE>(value),
        static_cast<BYTE>(value >> 8),
        static_cast<BYTE>(value >> 16),
        static_cast<BYTE>(value >> 24),
    };
    return RegSetValueExW(m_hKey, name.c_str(), 0, REG_DWORD, data, sizeof(data)) == ERROR_SUCCESS;
}

bool CRegistry::DeleteValue(const std::u16string& name) {
    m_lastError = RegDeleteValueW(m_hKey, name.c_str());
    m_lastType = 0;
    m_lastSize = 0;
    return m_lastError == ERROR_SUCCESS;
}

bool CRegistry::ValueExists(const std::u16string& name) {
    // No type, data or size is requested, so a value of any type and length counts. False can also
    // mean a failed query; LastError tells the two apart.
    m_lastError = RegQueryValueExW(m_hKey, name.c_str(), nullptr, nullptr, nullptr, nullptr);
    m_lastType = 0;
    m_lastSize = 0;
    return m_lastError == ERROR_SUCCESS;
}

}  // namespace kv

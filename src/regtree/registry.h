// CRegistry: a position in the registry below a root, reached by opening or creating subkeys,
// with a stack of saved keys to come back to. Reads and writes single values of the client's
// settings keys; a read-only object never writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace kv {

class CRegistry {
public:
    // localMachine: HKEY_LOCAL_MACHINE, else HKEY_CURRENT_USER.
    CRegistry(bool localMachine, bool readOnly);
    // Starts at key, which the caller keeps open and closes: it is never closed here.
    CRegistry(HKEY key, bool readOnly);
    virtual ~CRegistry();
    CRegistry(const CRegistry&) = delete;
    CRegistry& operator=(const CRegistry&) = delete;

    // Open/Create resolve path below the current key (one trailing backslash dropped); on
    // success the new key becomes the current one. The replaced handle is not closed.
    bool Open(const std::u16string& path);
    bool Create(const std::u16string& path);
    void Close();
    void PushKey();
    // Throws std::out_of_range on an empty stack (a usage error).
    void PopKey();
    HKEY GetKey() const { return m_hKey; }

    bool GetDWORD(const std::u16string& name, uint32_t& value);
    bool GetString(const std::u16string& name, std::u16string& value);
    bool SetString(const std::u16string& name, const std::u16string& value, uint32_t protect);
    bool SetDWORD(const std::u16string& name, uint32_t value);
    bool DeleteValue(const std::u16string& name);
    bool ValueExists(const std::u16string& name);

    LONG LastError() const { return m_lastError; }

private:
    LONG m_lastError = 0;
    DWORD m_lastType = 0;
    DWORD m_lastSize = 0;
    HKEY m_hKey = nullptr;
    HKEY m_borrowed = nullptr;     // the caller's key, not closed here
    std::vector<HKEY> m_keyStack;  // most recently saved first
    std::u16string m_path;
    uint32_t m_readOnly = 0;
};

// Stores one value of software\Quillmar\Tallowin\KV_ESNAC\cloud_client; "client_token" and
// "registration_password" are stored protected.
void WriteCloudClientValue(std::u16string name, std::u16string value);

}  // namespace kv

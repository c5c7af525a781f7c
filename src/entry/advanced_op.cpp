// The exported AdvancedOp: named operations that select mode flags of the call
// session and hand over to the export or the import driver, and
// "save_credentials", which stores a user's credentials encrypted under the
// machine's identifier in KV_ESNAC\Auth.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "entry/call_scope.h"
#include "entry/import_driver.h"
#include "kvconfigd.h"
#include "platform/secure.h"
#include "platform/unique_handle.h"
#include "platform/win32.h"
#include "regtree/registry.h"
#include "schema/registry_keys.h"
#include "session/call_session.h"
#include "utilsdll.h"

namespace kv {

namespace {

const char16_t* Wide(const kv_wchar* text) {
    return reinterpret_cast<const char16_t*>(text);
}

// ---- save_credentials ----

// Removed from Auth once a user's value has been written.
const char16_t kStaleValueName[] = u"0";

constexpr DWORD kUserNameChars = 260;
constexpr size_t kMachineIdChars = 64;
constexpr DWORD kCipherOverhead = 28;
constexpr size_t kCredentialFields = 3;

// The first three ";"-separated fields of text, as the C library's wcstok finds
// them: runs of separators (also at the start and the end) make no field, so no
// field is empty. Views into the caller's text: no copy of the credentials is
// made.
size_t SplitCredentialFields(std::u16string_view text,
                             std::u16string_view (&fields)[kCredentialFields]) {
    size_t count = 0;
    size_t i = 0;
    while (count < kCredentialFields) {
        while (i < text.size() && text[i] == u';')
            ++i;
        if (i == text.size())
            break;
        size_t start = i;
        while (i < text.size() && text[i] != u';')
            ++i;
        fields[count++] = text.substr(start, i - start);
    }
    return count;
}

// first \n second \n third, zero-terminated, in a buffer that wipes itself.
SecureBuffer<char16_t> BuildCredentialRecord(std::u16string_view first, std::u16string_view second,
                                             std::u16string_view third) {
    SecureBuffer<char16_t> record(first.size() + second.size() + third.size() + 3);
    size_t at = 0;
    for (std::u16string_view field : {first, second, third}) {
        for (char16_t c : field)
            record[at++] = c;
        record[at++] = u'\n';
    }
    record[at - 1] = u'\0';
    return record;
}

// Encrypts record under machineId and stores its hexadecimal text as the value
// user of auth. True when the value was written.
bool StoreCredentialRecord(HKEY auth, const char16_t* user, const SecureBuffer<char16_t>& record,
                           const SecureBuffer<char16_t>& machineId) {
    const DWORD plainBytes = static_cast<DWORD>(record.bytes());
    SecureBuffer<BYTE> encrypted(plainBytes + kCipherOverhead);
    DWORD encryptedBytes = static_cast<DWORD>(encrypted.size());
    if (encrypt_buffer(reinterpret_cast<const BYTE*>(record.data()), plainBytes, encrypted.data(),
                       &encryptedBytes, machineId.data()) != 0)
        return false;
    if (encryptedBytes > encrypted.size())
        return false;

    SecureBuffer<char16_t> hex(2 * static_cast<size_t>(encryptedBytes) + 1);
    DWORD digits = static_cast<DWORD>(hex.size());
    bin2hexT(encrypted.data(), encryptedBytes, hex.data(), &digits);
    if (digits >= hex.size())
        digits = static_cast<DWORD>(hex.size() - 1);
    hex[digits] = u'\0';
    encrypted.Wipe();

    return RegSetValueExW(auth, user, 0, REG_SZ, reinterpret_cast<const BYTE*>(hex.data()),
                          (digits + 1) * static_cast<DWORD>(sizeof(char16_t))) == ERROR_SUCCESS;
}

// text: user;password;domain (the first field "_" for an empty one, the third
// optional). Stores nothing when it holds fewer than two fields, when nobody is
// logged on or when a key cannot be opened; reports nothing either way.
void SaveCredentials(const char16_t* text) {
    std::u16string_view fields[kCredentialFields];
    size_t count = SplitCredentialFields(text, fields);
    if (count < 2)
        return;
    if (fields[0] == u"_")
        fields[0] = std::u16string_view();

    char16_t user[kUserNameChars] = {};
    GetLoggedUsername(user, 1, nullptr);
    user[kUserNameChars - 1] = u'\0';
    if (user[0] == u'\0')
        return;

    bool written = false;
    {
        HKEY rawEsnac = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEndpointControlKey, 0, KEY_WRITE, &rawEsnac) !=
            ERROR_SUCCESS)
            return;
        platform::UniqueRegKey esnac(rawEsnac);
        HKEY rawAuth = nullptr;
        if (RegCreateKeyExW(esnac.Get(), kAuthKeyName, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_READ | KEY_WRITE, nullptr, &rawAuth, nullptr) != ERROR_SUCCESS)
            return;
        platform::UniqueRegKey auth(rawAuth);  // closed before esnac

        SecureBuffer<char16_t> machineId(kMachineIdChars);
        GenerateUID2W(machineId.data(), static_cast<DWORD>(kMachineIdChars - 1));
        SecureBuffer<char16_t> record = BuildCredentialRecord(fields[0], fields[1], fields[2]);
        written = StoreCredentialRecord(auth.Get(), user, record, machineId);
    }

    if (written) {
        CRegistry registry(true, false);
        if (registry.Open(kAuthKey))
            registry.DeleteValue(kStaleValueName);
    }
}

// ---- the operations ----

using OperationWork = int32_t (*)(const char16_t* text, const kv_wchar* password);

int32_t RunInstallerExport(const char16_t* text, const kv_wchar* password) {
    // The export's own result is not passed on.
    ExportToXml(reinterpret_cast<const kv_wchar*>(text), nullptr, password);
    return 0;
}

int32_t RunSaveCredentials(const char16_t* text, const kv_wchar*) {
    SaveCredentials(text);
    return 0;
}

int32_t RunImport(const char16_t* text, const kv_wchar*) {
    return ImportConfiguration(text);
}

constexpr int32_t kImportFailed = 2;
constexpr DWORD kInvalidParameter = 87;

struct OperationRow {
    const char16_t* word;  // compared whole, letter case significant
    uint32_t installerExport;
    uint8_t gatewayImport;    // 1: switched on (never off)
    uint8_t gatewayIpImport;  // 1: switched on (never off)
    uint8_t installerImport;  // 1: switched on (never off)
    OperationWork work;
    int32_t notSaved;  // the result when what the call wrote to the registry did
                       // not land
};

// Tried in this order.
constexpr OperationRow kOperations[] = {
    {u"export-install", 1, 0, 0, 0, RunInstallerExport, 0},
    {u"save_credentials", 0, 0, 0, 0, RunSaveCredentials, 0},
    {u"import_plr_list", 0, 0, 0, 0, RunImport, kImportFailed},
    {u"plr_import", 0, 1, 0, 0, RunImport, kImportFailed},
    {u"import_plrip_config", 0, 1, 1, 0, RunImport, kImportFailed},
    {u"import_installer_config", 0, 0, 0, 1, RunImport, kImportFailed},
    {u"import_installer_config+ca", 0, 0, 0, 1, RunImport, kImportFailed},
};

const OperationRow* FindOperation(const char16_t* word) {
    if (word == nullptr)
        return nullptr;
    const std::u16string_view text(word);
    for (const OperationRow& row : kOperations) {
        if (text == row.word)
            return &row;
    }
    return nullptr;
}

// The per-call parts of the session: the password slot and the log, torn down
// on every path.
class OperationFrame {
public:
    explicit OperationFrame(const kv_wchar* password) {
        Session().FillPassword(Wide(password));
        Session().OpenLog();
    }
    ~OperationFrame() {
        Session().WipePassword();
        Session().CloseLog();
    }
    OperationFrame(const OperationFrame&) = delete;
    OperationFrame& operator=(const OperationFrame&) = delete;
};

int32_t RunOperation(const OperationRow* row, const char16_t* text, const kv_wchar* password) {
    OperationFrame frame(password);
    CallSession& session = Session();
    session.installerExport = row != nullptr ? row->installerExport : 0;
    if (row == nullptr)
        return 0;
    if (row->gatewayImport)
        session.gatewayImport = 1;
    if (row->gatewayIpImport)
        session.gatewayIpImport = 1;
    if (row->installerImport)
        session.installerImport = 1;
    return row->work(text, password);
}

}  // namespace

}  // namespace kv

extern "C" KVCONFIGD_API int32_t AdvancedOp(const kv_wchar* text, const kv_wchar* operation,
                                            const kv_wchar* /*number*/, const kv_wchar* password) {
    const kv::OperationRow* row = kv::FindOperation(kv::Wide(operation));
    const bool imports = row != nullptr && row->work == kv::RunImport;
    const int32_t notSaved = row != nullptr ? row->notSaved : 0;
    const DWORD callerError = GetLastError();
    int32_t result = notSaved;
    bool invalidValue = false;
    try {
        kv::CallScope scope;
        if (!scope.Active()) {
            // The installer-export flag is assigned by every call, also one that cannot run.
            kv::Session().installerExport = row != nullptr ? row->installerExport : 0;
            return notSaved;
        }
        bool completed = false;
        try {
            result = kv::RunOperation(row, text != nullptr ? kv::Wide(text) : u"", password);
            completed = true;
        } catch (...) {
            // Only resource exhaustion gets here; nothing the call gathered may carry over.
            if (imports)
                kv::DropUnfinishedImport();
        }
        // What the call wrote lands now, whole, and only then is the service told.
        if (!completed || !scope.Commit())
            result = notSaved;
        // Read while the call still holds the session: other threads' imports set it too.
        invalidValue = kv::Session().invalidValue != 0;
    } catch (...) {
        result = notSaved;
    }
    // The last error tells the caller about invalid imported settings, and only about them.
    SetLastError(imports && invalidValue ? kv::kInvalidParameter : callerError);
    return result;
}

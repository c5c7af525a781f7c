// A dry run's copy on Windows: a scratch key HKEY_CURRENT_USER\Software\kvconfig-dry-run-PID
// with two halves, HKLM and HKCU, which the predefined keys HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER of this process are mapped to while the import runs (RegOverridePredefKey:
// the library is in this process, so its registry calls land in the halves). The HKLM half
// holds a copy of the client's key, software\Quillmar\Tallowin, where every import writes and
// which the dry run compares, and of the cryptographic providers' table, which DPAPI reads in
// the process to seal protected values. The HKCU half starts empty: no import writes there,
// and whatever anything in the process might write outside the client's key stays in the
// scratch key and is not shown.
#ifdef _WIN32

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dry_run_copy.h"
#include "dry_run_env.h"
#include "exit_status.h"
#include "key_enum.h"
#include "platform/unique_handle.h"
#include "reg_path.h"
#include "registry_key.h"
#include "registry_status.h"
#include "schema/registry_keys.h"
#include "utf.h"
#include "wide.h"

namespace kvtool {

namespace {

constexpr char16_t kScratchParent[] = u"Software";
constexpr char16_t kScratchPrefix[] = u"kvconfig-dry-run-";
constexpr char16_t kMachineHalf[] = u"HKLM";
constexpr char16_t kUserHalf[] = u"HKCU";
// Read by the cryptographic providers that DPAPI loads in the process.
constexpr char16_t kProvidersKey[] = u"SOFTWARE\\Microsoft\\Cryptography\\Defaults";

// The library's log and change notice (platform/utilsdll): "NUL" takes the log lines of the
// import and keeps nothing; an empty pipe name posts no notice.
constexpr char kLogVariable[] = "KVCONFIG_LOG_FILE";
constexpr char kLogNowhere[] = "NUL";
constexpr char kNoticePipeVariable[] = "KVCONFIG_NOTICE_PIPE";

std::string Utf8(const std::u16string& text) {
    return EncodeUtf8(text);
}

// The scratch key below HKEY_CURRENT_USER\Software, made empty and deleted with all it holds
// when the object goes away. A dry run killed before it could remove its key leaves it: the
// next one removes every such key whose process is gone (and empties one of a process with its
// own id).
class ScratchKey {
public:
    ~ScratchKey() { Remove(); }

    LSTATUS Make() {
        m_name = std::u16string(kScratchPrefix) + ToU16(std::to_string(GetCurrentProcessId()));
        m_path = u"HKEY_CURRENT_USER\\" + std::u16string(kScratchParent) + u"\\" + m_name;
        LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kScratchParent, 0, KEY_READ | KEY_WRITE,
                                       m_parent.Put());
        if (status != ERROR_SUCCESS)
            return status;
        RemoveLeftKeys();
        DWORD disposition = 0;
        status =
            RegCreateKeyExW(m_parent.Get(), m_name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, m_key.Put(), &disposition);
        if (status != ERROR_SUCCESS)
            return status;
        if (disposition == REG_OPENED_EXISTING_KEY) {
            status = RegDeleteTreeW(m_key.Get(), nullptr);
            if (status != ERROR_SUCCESS)
                return status;
        }
        return ERROR_SUCCESS;
    }

    // Deletes the key and all below it; ERROR_SUCCESS also when there is nothing to delete.
    LSTATUS Remove() {
        if (!m_key)
            return ERROR_SUCCESS;
        LSTATUS status = RegDeleteTreeW(m_key.Get(), nullptr);
        m_key.Reset();
        LSTATUS deleted = RegDeleteKeyW(m_parent.Get(), m_name.c_str());
        m_parent.Reset();
        return status != ERROR_SUCCESS ? status : deleted;
    }

    HKEY Get() const { return m_key.Get(); }
    const std::u16string& Path() const { return m_path; }

private:
    static std::u16string ToU16(const std::string& digits) {
        return std::u16string(digits.begin(), digits.end());
    }

    // The process id in the name of a dry run's scratch key; nothing for another name.
    static std::optional<DWORD> ScratchProcess(const std::u16string& name) {
        const size_t prefix = sizeof(kScratchPrefix) / sizeof(char16_t) - 1;
        if (name.size() <= prefix || name.size() > prefix + 10 ||
            name.compare(0, prefix, kScratchPrefix) != 0)
            return std::nullopt;
        uint64_t id = 0;
        for (size_t i = prefix; i < name.size(); ++i) {
            if (name[i] < u'0' || name[i] > u'9')
                return std::nullopt;
            id = id * 10 + static_cast<uint64_t>(name[i] - u'0');
        }
        if (id > 0xFFFFFFFFu)
            return std::nullopt;
        return static_cast<DWORD>(id);
    }

    // False only where no process has the id (one that cannot be asked may still run).
    static bool Running(DWORD id) {
        platform::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
        if (!process)
            return GetLastError() != ERROR_INVALID_PARAMETER;
        DWORD code = 0;
        return !GetExitCodeProcess(process.Get(), &code) || code == STILL_ACTIVE;
    }

    // Deletes the scratch keys of dry runs whose process is gone; what cannot be deleted stays.
    void RemoveLeftKeys() {
        std::vector<std::u16string> left;
        std::u16string buffer;
        std::u16string name;
        for (DWORD index = 0; SubkeyName(m_parent.Get(), index, buffer, name) == ERROR_SUCCESS;
             ++index) {
            std::optional<DWORD> id = ScratchProcess(name);
            if (id && *id != GetCurrentProcessId() && !Running(*id))
                left.push_back(name);
        }
        for (const std::u16string& key : left) {
            RegDeleteTreeW(m_parent.Get(), key.c_str());
            RegDeleteKeyW(m_parent.Get(), key.c_str());
        }
    }

    RegistryKey m_parent;
    RegistryKey m_key;
    std::u16string m_name;
    std::u16string m_path;
};

// A predefined key of this process mapped to another key while the object lives.
class RootMapping {
public:
    explicit RootMapping(HKEY root) : m_root(root) {}
    ~RootMapping() { Unmap(); }
    RootMapping(const RootMapping&) = delete;
    RootMapping& operator=(const RootMapping&) = delete;

    LSTATUS Map(HKEY to) {
        LSTATUS status = RegOverridePredefKey(m_root, to);
        m_mapped = status == ERROR_SUCCESS;
        return status;
    }
    LSTATUS Unmap() {
        if (!m_mapped)
            return ERROR_SUCCESS;
        m_mapped = false;
        return RegOverridePredefKey(m_root, nullptr);
    }
    HKEY Root() const { return m_root; }

private:
    HKEY m_root;
    bool m_mapped = false;
};

// Copies HKEY_LOCAL_MACHINE\path into the same path below half; a key the machine does not
// have is not made.
LSTATUS CopyMachineKey(HKEY half, const std::u16string& path) {
    RegistryKey from;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, from.Put());
    if (status == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS)
        return status;
    RegistryKey to;
    status = RegCreateKeyExW(half, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS, nullptr, to.Put(), nullptr);
    if (status != ERROR_SUCCESS)
        return status;
    return RegCopyTreeW(from.Get(), nullptr, to.Get());
}

}  // namespace

// Members in the order of their making: the mappings end before the halves close and the
// scratch key goes.
struct DryRunCopy::State {
    ScratchKey scratch;
    RegistryKey machine_half;
    RegistryKey user_half;
    std::optional<EnvOverride> log;
    std::optional<EnvOverride> notice;
    RootMapping machine{HKEY_LOCAL_MACHINE};
    RootMapping user{HKEY_CURRENT_USER};
};

DryRunCopy::DryRunCopy() : m_state(std::make_unique<State>()) {}

DryRunCopy::~DryRunCopy() = default;

int DryRunCopy::Select(Tool& tool) {
    State& s = *m_state;
    LSTATUS status = s.scratch.Make();
    if (status != ERROR_SUCCESS)
        return tool.Fail(kExitCannotCreate, "cannot make the scratch key " +
                                                Utf8(s.scratch.Path()) + ": " +
                                                RegistryStatusText(status));
    for (auto half :
         {std::make_pair(kMachineHalf, &s.machine_half), std::make_pair(kUserHalf, &s.user_half)}) {
        status = RegCreateKeyExW(s.scratch.Get(), half.first, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_ALL_ACCESS, nullptr, half.second->Put(), nullptr);
        if (status != ERROR_SUCCESS)
            return tool.Fail(kExitCannotCreate, "cannot make the key " + Utf8(s.scratch.Path()) +
                                                    "\\" + Utf8(half.first) + ": " +
                                                    RegistryStatusText(status));
    }
    for (const char16_t* path : {static_cast<const char16_t*>(kv::kProductKey), kProvidersKey}) {
        status = CopyMachineKey(s.machine_half.Get(), path);
        if (status != ERROR_SUCCESS)
            return tool.Fail(kExitIoError, "cannot copy the key HKEY_LOCAL_MACHINE\\" + Utf8(path) +
                                               " into the scratch key " + Utf8(s.scratch.Path()) +
                                               ": " + RegistryStatusText(status));
    }
    s.log.emplace(kLogVariable, std::string(kLogNowhere));
    s.notice.emplace(kNoticePipeVariable, std::string());
    for (auto mapping : {std::make_pair(&s.machine, s.machine_half.Get()),
                         std::make_pair(&s.user, s.user_half.Get())}) {
        status = mapping.first->Map(mapping.second);
        if (status != ERROR_SUCCESS)
            return tool.Fail(kExitIoError, "cannot map " + Utf8(RootName(mapping.first->Root())) +
                                               " to the scratch key " + Utf8(s.scratch.Path()) +
                                               ": " + RegistryStatusText(status));
    }
    m_roots.push_back({s.machine_half.Get(), RootName(HKEY_LOCAL_MACHINE), kv::kProductKey});
    return kExitOk;
}

int DryRunCopy::Restore(Tool& tool) {
    State& s = *m_state;
    int failed = kExitOk;
    for (RootMapping* mapping : {&s.user, &s.machine}) {
        LSTATUS status = mapping->Unmap();
        if (status != ERROR_SUCCESS)
            failed =
                tool.Fail(kExitIoError, "cannot map " + Utf8(RootName(mapping->Root())) +
                                            " back to the registry: " + RegistryStatusText(status));
    }
    s.notice.reset();
    s.log.reset();
    m_roots.clear();
    s.user_half.Reset();
    s.machine_half.Reset();
    LSTATUS status = s.scratch.Remove();
    if (status != ERROR_SUCCESS)
        failed = tool.Fail(kExitIoError, "cannot delete the scratch key " + Utf8(s.scratch.Path()) +
                                             ": " + RegistryStatusText(status));
    return failed;
}

}  // namespace kvtool

#endif

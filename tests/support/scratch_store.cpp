/*
 * Gives each test a folder of its own and text helpers to fill and read it. A ScratchStore first
 * gets its folder from the ScratchDir it holds, then points three environment variables of the
 * process into it. On Linux the registry is a store file in that folder; on Windows it is the
 * machine's, so the keys present at the start are remembered and later ones deleted at the end.
 * Because the environment and the registry are shared by the whole process, two stores alive at
 * once would disturb each other.
 */
#include "support/scratch_store.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <atomic>
#include <random>

#include "platform/win32.h"
#else
#include <unistd.h>

#include "winapi/store.h"
#endif

namespace kvtest {

namespace {

#ifdef _WIN32
// Windows has no mkdtemp: a random name, made new with create_directory.
std::string MakeScratchFolder() {
    static std::atomic<unsigned> serial{0};
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The process id separates test programs running side by side, the serial separates
        // folders within one of them.
        std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("kvtest-" + std::to_string(GetCurrentProcessId()) + "-" +
                                      std::to_string(serial++) + "-" + std::to_string(random()));
        // create_directory also returns false, without an error, for a folder that already exists,
        // so a taken name leads to another attempt.
        std::error_code error;
        // With forward slashes, as on Linux: the tool's batch lines read a backslash as an
        // escape, and Windows takes either.
        if (std::filesystem::create_directory(path, error))
            return path.generic_string();
    }
    return std::string();
}

// An empty value removes the variable here, while the Linux setenv keeps it as an empty one.
void SetVariable(const char* name, const std::string& value) {
    _putenv_s(name, value.c_str());
}

// The registry is the machine's own: every test starts without the client's keys.
void ClearClientKeys() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"software\\Quillmar");
}

// Where tests make keys of their own: "HKLM\\", "HKLM\\software\\" and the same in HKCU.
struct KeyParent {
    HKEY root;
    const char16_t* root_name;
    const char16_t* path;
};
const KeyParent kKeyParents[] = {{HKEY_LOCAL_MACHINE, u"HKLM", u""},
                                 {HKEY_LOCAL_MACHINE, u"HKLM", u"software"},
                                 {HKEY_CURRENT_USER, u"HKCU", u""},
                                 {HKEY_CURRENT_USER, u"HKCU", u"software"}};

// Each key below the parents as "ROOT\\path\\name" (path empty: "ROOT\\\\name").
std::set<std::u16string> MachineKeys() {
    std::set<std::u16string> keys;
    for (const KeyParent& parent : kKeyParents) {
        HKEY key = nullptr;
        // A parent that cannot be opened adds no keys.
        if (RegOpenKeyExW(parent.root, parent.path, 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        for (DWORD i = 0;; ++i) {
            char16_t name[256];
            // Set anew for each call: it goes in as the buffer's size and comes back as the name's
            // length without the terminator.
            DWORD chars = 256;
            LSTATUS status = RegEnumKeyExW(key, i, reinterpret_cast<LPWSTR>(name), &chars, nullptr,
                                           nullptr, nullptr, nullptr);
            if (status == ERROR_MORE_DATA)
                continue;
            if (status != ERROR_SUCCESS)
                break;
            keys.insert(std::u16string(parent.root_name) + u"\\" + parent.path + u"\\" +
                        std::u16string(name, chars));
        }
        RegCloseKey(key);
    }
    return keys;
}

// Deletes the keys a test made where the machine had none.
void DeleteNewKeys(const std::set<std::u16string>& before) {
    // MachineKeys returns a finished set, so deleting here cannot shift the indexes of a running
    // enumeration.
    for (const std::u16string& key : MachineKeys()) {
        if (before.count(key) != 0)
            continue;
        const HKEY root = key.compare(0, 4, u"HKLM") == 0 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        // Drops the root name and its backslash: "HKLM\software\Foo" leaves "software\Foo". With
        // an empty parent path, "HKLM\\Foo" leaves "\Foo", whose leading backslash goes next.
        std::u16string path = key.substr(5);
        if (!path.empty() && path[0] == u'\\')
            path.erase(0, 1);
        RegDeleteTreeW(root, path.c_str());
        RegDeleteKeyW(root, path.c_str());
    }
}
#else
std::string MakeScratchFolder() {
    // mkdtemp writes the chosen name over the six X's, so it needs a writable buffer.
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvtest-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    return made != nullptr ? std::string(made) : std::string();
}

void SetVariable(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1);
}
#endif

}  // namespace

ScratchDir::ScratchDir() {
    m_path = MakeScratchFolder();
    // Records the failure without ending the test; the path stays empty.
    if (m_path.empty())
        ADD_FAILURE() << "cannot make a scratch folder";
}

ScratchDir::~ScratchDir() {
    if (!m_path.empty()) {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
}

ScratchStore::ScratchStore() {
    SetVariable("KVCONFIG_REGISTRY", StorePath());
    SetVariable("KVCONFIG_LOG_FILE", LogPath());
    SetVariable("KVCONFIG_PIPE_DIR", m_dir.Path());
#ifdef _WIN32
    // Cleared before the snapshot, so that client keys left from earlier do not count as the
    // machine's own.
    ClearClientKeys();
    m_keysBefore = MachineKeys();
#else
    EXPECT_EQ(KvRegUseStore(StorePath().c_str()), 0);
#endif
}

ScratchStore::~ScratchStore() {
#ifdef _WIN32
    ClearClientKeys();
    DeleteNewKeys(m_keysBefore);
#else
    // Runs while the folder still exists: m_dir is destroyed only after this body.
    KvRegUseStore(nullptr);
#endif
}

std::string ReadFileBytes(const std::string& path) {
    // Binary mode keeps line ends as they are on Windows too.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Expects well-formed UTF-8: the lead byte alone decides the length. The bytes C3 A9 give (3 << 6)
// | 0x29 = U+00E9.
std::u16string U16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        int len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c >> 5) == 6) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c >> 4) == 14) {
            cp = c & 0x0F;
            len = 3;
        } else {
            cp = c & 0x07;
            len = 4;
        }
        // Stops at the end of the text when a sequence is cut short.
        for (int k = 1; k < len && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += len;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string U8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size()) {
            // The reverse of U16's split: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The
            // second unit is taken to be a low surrogate.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // U+20AC becomes E2 82 AC; a high surrogate ending the text also takes this three-byte
            // form.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace kvtest

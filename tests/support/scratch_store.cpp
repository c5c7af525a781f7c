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
        std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("kvtest-" + std::to_string(GetCurrentProcessId()) + "-" +
                                      std::to_string(serial++) + "-" + std::to_string(random()));
        std::error_code error;
        if (std::filesystem::create_directory(path, error))
            return path.string();
    }
    return std::string();
}

void SetVariable(const char* name, const std::string& value) {
    _putenv_s(name, value.c_str());
}

// The registry is the machine's own: every test starts without the client's keys.
void ClearClientKeys() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"software\\Quillmar");
}
#else
std::string MakeScratchFolder() {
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
    if (m_path.empty())
        ADD_FAILURE() << "cannot make a scratch folder";
}

ScratchDir::~ScratchDir() {
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
}

ScratchStore::ScratchStore() {
    SetVariable("KVCONFIG_REGISTRY", StorePath());
    SetVariable("KVCONFIG_LOG_FILE", LogPath());
    SetVariable("KVCONFIG_PIPE_DIR", m_dir.Path());
#ifdef _WIN32
    ClearClientKeys();
#else
    EXPECT_EQ(KvRegUseStore(StorePath().c_str()), 0);
#endif
}

ScratchStore::~ScratchStore() {
#ifdef _WIN32
    ClearClientKeys();
#else
    KvRegUseStore(nullptr);
#endif
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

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
        for (int k = 1; k < len && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += len;
        if (cp >= 0x10000) {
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
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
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

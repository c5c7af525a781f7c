// A scratch environment for one test: a fresh folder holding its own registry store, log file
// and notice-socket folder, selected for this process while the object lives.
#pragma once

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace kvtest {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Points the registry (Linux store), the log and the notice socket folder at a scratch folder.
class ScratchStore {
public:
    ScratchStore();
    ~ScratchStore();

    const ScratchDir& Dir() const { return m_dir; }
    std::string StorePath() const { return m_dir.File("registry.db"); }
    std::string LogPath() const { return m_dir.File("KV_CONFIGD.log"); }

private:
    ScratchDir m_dir;
#ifdef _WIN32
    // The machine's registry is shared by every test: the keys at the top of HKLM and HKCU
    // and under their software keys when the test began.
    std::set<std::u16string> m_keysBefore;
#endif
};

// A test fixture whose every test starts on an empty store.
class StoreTest : public ::testing::Test {
protected:
    ScratchStore store;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// UTF-8 to UTF-16 and back, for building test texts.
std::u16string U16(const std::string& utf8);
std::string U8(const std::u16string& utf16);

}  // namespace kvtest

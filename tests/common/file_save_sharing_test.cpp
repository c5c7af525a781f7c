// Windows: a save while another program has the file open without sharing its deletion, as a
// reader through the C library does. A short hold is waited out; a hold that lasts fails the
// save with its step and reason, and the file stays as it was. A relative name is replaced in
// the current folder like any other.
#ifdef _WIN32

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/file_save.h"
#include "platform/unique_handle.h"
#include "support/scratch_store.h"

namespace {

class FileSaveSharingTest : public ::testing::Test {
protected:
    void SetUp() override { kvtest::WriteFileBytes(m_path, "old content"); }

    // The file opened for reading, shared for reading and writing only.
    platform::UniqueHandle Hold() const {
        const std::wstring wide = kvtest_windows::Wide(m_path.c_str());
        return platform::UniqueHandle(::CreateFileW(wide.c_str(), GENERIC_READ,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    }

    platform::SaveResult Save() const {
        return platform::SaveFile(m_path,
                                  [](std::FILE* f) { return std::fputs("new content", f) >= 0; });
    }

    // The names in the scratch folder, one a line.
    std::string FilesInFolder() const {
        std::string names;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
            names += entry.path().filename().string() + "\n";
        return names;
    }

    kvtest::ScratchDir m_dir;
    std::string m_path = m_dir.File("held.xml");
};

TEST_F(FileSaveSharingTest, AShortHoldIsWaitedOut) {
    platform::UniqueHandle held = Hold();
    ASSERT_TRUE(held.Valid());
    std::thread release([&held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        held.Reset();
    });
    const platform::SaveResult saved = Save();
    release.join();
    EXPECT_TRUE(saved.ok) << saved.step << ": " << saved.reason;
    EXPECT_EQ(kvtest::ReadFileBytes(m_path), "new content");
    EXPECT_EQ(FilesInFolder(), "held.xml\n");
}

TEST_F(FileSaveSharingTest, AHoldThatLastsFailsTheSaveWithItsReasonAndKeepsTheFile) {
    platform::UniqueHandle held = Hold();
    ASSERT_TRUE(held.Valid());
    const auto started = std::chrono::steady_clock::now();
    const platform::SaveResult saved = Save();
    const auto waited = std::chrono::steady_clock::now() - started;
    held.Reset();
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(saved.step, "replace");
    EXPECT_NE(saved.reason.find("still after 10 tries"), std::string::npos) << saved.reason;
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_EQ(kvtest::ReadFileBytes(m_path), "old content");
    EXPECT_EQ(FilesInFolder(), "held.xml\n");  // no temporary file left
}

TEST_F(FileSaveSharingTest, ARelativeNameIsReplacedInTheCurrentFolder) {
    wchar_t before[MAX_PATH];
    ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, before), 0u);
    ASSERT_TRUE(::SetCurrentDirectoryW(kvtest_windows::Wide(m_dir.Path().c_str()).c_str()));
    const platform::SaveResult saved = platform::SaveFile(
        "held.xml", [](std::FILE* f) { return std::fputs("new content", f) >= 0; });
    ::SetCurrentDirectoryW(before);
    EXPECT_TRUE(saved.ok) << saved.step << ": " << saved.reason;
    EXPECT_EQ(kvtest::ReadFileBytes(m_path), "new content");
    EXPECT_EQ(FilesInFolder(), "held.xml\n");
}

}  // namespace

#endif

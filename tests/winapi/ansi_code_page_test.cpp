// The ANSI code page of the Linux build: KVCONFIG_ACP when it names a supported code page, else
// the locale's character set, decided once per process. (On Windows it is the system's.)
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32.h"

extern char** environ;

namespace kvtest {
namespace {

// The ANSI code page is decided once per process, so each case runs in a fresh process: this
// program again, running only the disabled test below with the case's environment.
struct AnsiCase {
    const char* name;
    const char* acp;     // KVCONFIG_ACP, or null
    const char* locale;  // LC_ALL
    UINT expected;
};

const AnsiCase kAnsi[] = {
    {"NamedWindows1252", "1252", "C.UTF-8", 1252},
    {"NamedUtf8", "65001", "C", CP_UTF8},
    {"UnsupportedNameFallsBackToTheLocale", "437", "C.UTF-8", CP_UTF8},
    {"Utf8Locale", nullptr, "C.UTF-8", CP_UTF8},
    {"PlainCLocale", nullptr, "C", CP_UTF8},
    {"Latin1LocaleNotInstalled", nullptr, "xx_XX.ISO-8859-1", 1252},
};

class AnsiCodePage : public ::testing::TestWithParam<AnsiCase> {};

TEST_P(AnsiCodePage, FollowsTheEnvironment) {
    const AnsiCase& c = GetParam();
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        if (entry.rfind("KVCONFIG_ACP=", 0) != 0 && entry.rfind("LC_", 0) != 0 &&
            entry.rfind("LANG=", 0) != 0)
            env.push_back(entry);
    }
    if (c.acp != nullptr)
        env.push_back(std::string("KVCONFIG_ACP=") + c.acp);
    env.push_back(std::string("LC_ALL=") + c.locale);
    env.push_back("KV_EXPECT_ACP=" + std::to_string(c.expected));
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=AnsiCodePageChild.DISABLED_Reports";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child found another code page";
}

INSTANTIATE_TEST_SUITE_P(CodePages, AnsiCodePage, ::testing::ValuesIn(kAnsi),
                         [](const ::testing::TestParamInfo<AnsiCase>& info) {
                             return std::string(info.param.name);
                         });

// Run by AnsiCodePage in a process of its own.
TEST(AnsiCodePageChild, DISABLED_Reports) {
    const char* expected = getenv("KV_EXPECT_ACP");
    ASSERT_NE(expected, nullptr);
    const UINT codePage = static_cast<UINT>(atoi(expected));
    EXPECT_EQ(GetACP(), codePage);
    // CP_ACP converts as the code page it stands for.
    char16_t wide[4];
    int n = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "\xE9", 1, wide, 4);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(wide[0], codePage == 1252 ? u'\u00E9' : u'\uFFFD');
    BOOL used = TRUE;
    char narrow[4];
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00E9", 1, narrow, 4, nullptr, &used),
              codePage == 1252 ? 1 : 2);
    EXPECT_EQ(used, FALSE);
}

}  // namespace
}  // namespace kvtest

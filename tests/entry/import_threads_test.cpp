// Imports from several threads at once: they run one after another, each lands whole and is
// announced once, and the registry ends holding exactly one file's settings.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "document/import_harness.h"

namespace {

using importtest::Dword;
using importtest::kEsnac;
using importtest::Section;
using importtest::String;
using importtest::Tag;

class ImportThreads : public importtest::ImportTest {};

TEST_F(ImportThreads, FourThreadsImportingAtOnceEachLandWhole) {
    constexpr int kThreads = 4;
    constexpr int kImportsEach = 6;
    importtest::NoticeListener listener(store);
    ASSERT_TRUE(listener.Bound());

    // Thread t's file: every value names t, and the gateway list has t + 1 entries.
    std::vector<std::u16string> paths;
    for (int t = 0; t < kThreads; ++t) {
        const std::string n = std::to_string(t);
        std::string subnets;
        for (int i = 0; i <= t; ++i)
            subnets += Tag("address", "10." + n + "." + std::to_string(i) + ".0/24");
        const std::string file =
            Section(Tag("group_tag", "group-" + n) + Tag("vdom", "vdom-" + n) +
                    Tag("socket_connect_timeouts", n + ":" + n) + Tag("onnet_addresses", subnets) +
                    Tag("enabled", t % 2 == 0 ? "1" : "0"));
        const std::string path = store.Dir().File("thread" + n + ".xml");
        kvtest::WriteFileBytes(path, file);
        paths.push_back(kvtest::U16(path));
    }

    listener.Collect();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kImportsEach; ++i) {
                const std::u16string password = u"pw" + paths[t];
                if (ImportFromXml(paths[t].c_str(), nullptr, password.c_str(), nullptr) != 0)
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);

    // Exactly one notice per import.
    const std::vector<importtest::Notice> notices = listener.Stop();
    EXPECT_EQ(notices.size(), static_cast<size_t>(kThreads * kImportsEach));
    for (const importtest::Notice& notice : notices)
        EXPECT_EQ(notice.code, 8u);

    // The last import's file, whole: no value from one file beside a value from another.
    const std::u16string group = String(kEsnac, u"group_tag").value_or(u"");
    ASSERT_EQ(group.rfind(u"group-", 0), 0u);
    const std::u16string n = group.substr(6);
    const int t = std::stoi(kvtest::U8(n));
    EXPECT_EQ(String(kEsnac, u"vdom"), u"vdom-" + n);
    EXPECT_EQ(Dword(kEsnac, u"connect_timeout_probe"), static_cast<uint32_t>(t));
    EXPECT_EQ(Dword(kEsnac, u"connect_timeout_ka"), static_cast<uint32_t>(t));
    EXPECT_EQ(Dword(kEsnac, u"enabled"), t % 2 == 0 ? 1u : 0u);
    for (int i = 0; i <= t; ++i) {
        EXPECT_EQ(String(kEsnac, u"SUBNET" + kvtest::U16(std::to_string(i))),
                  u"10." + n + u"." + kvtest::U16(std::to_string(i)) + u".0/24");
    }
    EXPECT_FALSE(importtest::ValueExists(kEsnac, u"SUBNET" + kvtest::U16(std::to_string(t + 1))));
    EXPECT_TRUE(kv::SectionList().empty());
    for (char16_t c : kv::Session().SessionPassword)
        ASSERT_EQ(c, u'\0');
}

}  // namespace

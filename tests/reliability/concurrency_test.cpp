// Many writers on one store: eight tool processes importing, exporting and merging .reg files
// at once, and eight threads of one process calling the exported functions. No call fails, no
// write is lost, and every export is a well-formed file that shows one whole import.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "kvconfigd.h"
#include "regtree/protected_value.h"
#include "reliability/reliability_support.h"
#include "support/scratch_store.h"
#include "utilsdll.h"

namespace {

constexpr int kWorkers = 8;
constexpr int kRounds = 20;
constexpr int kProcessRounds = 50;

std::string Marker(int worker, int round) {
    return "w" + std::to_string(worker) + "r" + std::to_string(round);
}

std::string CallerFile() {
    return kvtest::ReadFileBytes(std::string(KV_TEST_FIXTURES) + "/export/caller_config.xml");
}

// Loads the file as the client's other programs would; false (with the reason) when it is not
// well-formed.
::testing::AssertionResult WellFormed(const std::string& path) {
    TiXmlDocument doc;
    if (!doc.LoadFile(path.c_str(), TIXML_ENCODING_UTF8))
        return ::testing::AssertionFailure() << path << ": " << doc.ErrorDesc();
    return ::testing::AssertionSuccess();
}

TEST(ConcurrencyTest, ProcessesImportingAndExportingOnOneStoreLoseNothing) {
    kvtest::ScratchStore scratch;
    const kvtest::ScratchDir& dir = scratch.Dir();
    const std::string store = scratch.StorePath();
    const kvrel::Env env = kvrel::ScratchEnv(dir.Path());
    kvtest::WriteFileBytes(dir.File("component.reg"), kvrel::ComponentRegFile());
    ASSERT_EQ(
        kvrel::RunTool(kvrel::OnStore(store, {"reg", "import", dir.File("component.reg")}), env)
            .exitCode,
        0);

    // One batch per process: each round imports a marked file, exports the installer section
    // and merges a .reg file with a value that only this process and round writes.
    std::set<std::string> markers;
    const std::string caller = CallerFile();
    for (int w = 0; w < kWorkers; ++w) {
        std::string batch;
        for (int r = 0; r < kProcessRounds; ++r) {
            const std::string stem = dir.File(Marker(w, r));
            markers.insert(Marker(w, r));
            kvtest::WriteFileBytes(stem + ".xml", kvrel::MarkedConfig(Marker(w, r)));
            kvtest::WriteFileBytes(stem + "-export.xml", caller);
            kvtest::WriteFileBytes(stem + ".reg",
                                   "Windows Registry Editor Version 5.00\n\n"
                                   "[HKEY_LOCAL_MACHINE\\software\\Quillmar\\Tallowin\\stress\\w" +
                                       std::to_string(w) + "]\n\"r" + std::to_string(r) +
                                       "\"=dword:" + std::string(7, '0') + "1\n");
            batch += "import " + stem + ".xml\nop export-install " + stem + "-export.xml\n" +
                     "reg import " + stem + ".reg\n";
        }
        kvtest::WriteFileBytes(dir.File("batch" + std::to_string(w)), batch);
    }

    const auto start = std::chrono::steady_clock::now();
    std::vector<kvrel::ToolRun> runs(kWorkers);
    std::vector<std::thread> starters;
    for (int w = 0; w < kWorkers; ++w) {
        starters.emplace_back([&, w] {
            runs[w] = kvrel::RunTool(
                kvrel::OnStore(store, {"batch", dir.File("batch" + std::to_string(w))}), env);
        });
    }
    for (std::thread& starter : starters)
        starter.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("concurrency: %d processes, %d calls, %.1f s\n", kWorkers,
                kWorkers * kProcessRounds * 3, seconds);

    for (int w = 0; w < kWorkers; ++w) {
        SCOPED_TRACE("process " + std::to_string(w));
        EXPECT_EQ(runs[w].exitCode, 0) << runs[w].err;
        EXPECT_EQ(runs[w].err, "");
        size_t imports = 0;
        size_t exports = 0;
        size_t merges = 0;
        std::istringstream lines(runs[w].out);
        for (std::string line; std::getline(lines, line);) {
            if (line == "import: result 0, last error 0")
                ++imports;
            else if (line == "op export-install: result 0")
                ++exports;
            else if (line.rfind("reg import: result 0,", 0) == 0)
                ++merges;
            else
                ADD_FAILURE() << "unexpected line: " << line;
        }
        EXPECT_EQ(imports, static_cast<size_t>(kProcessRounds));
        EXPECT_EQ(exports, static_cast<size_t>(kProcessRounds));
        EXPECT_EQ(merges, static_cast<size_t>(kProcessRounds));
        for (int r = 0; r < kProcessRounds; ++r) {
            const std::string path = dir.File(Marker(w, r) + "-export.xml");
            ASSERT_TRUE(WellFormed(path));
#ifndef _WIN32
            // Settings and subtree of one export come from one and the same import (the
            // store's transaction; the Windows registry has none across processes, and an
            // export there may show parts of two imports).
            const std::string exported = kvtest::ReadFileBytes(path);
            const std::string marker = kvrel::MarkerOfExport(exported);
            // A file left as the caller wrote it (no section at all) is an export that could not
            // open its transaction in time: "export-install" reports 0 for it too.
            EXPECT_EQ(markers.count(marker), 1u)
                << path << (exported == caller ? " was left as it was" : " shows " + marker);
#endif
        }
    }

    // Every value that some process merged is there; the store is sound.
#ifndef _WIN32
    EXPECT_EQ(kvrel::IntegrityCheck(store), "ok");
#endif
    const std::string dump = kvrel::ToolDump(store);
    for (int w = 0; w < kWorkers; ++w) {
        const std::string header = "[HKEY_LOCAL_MACHINE\\software\\Quillmar\\Tallowin\\stress\\w" +
                                   std::to_string(w) + "]\n";
        const size_t begin = dump.find(header);
        ASSERT_NE(begin, std::string::npos) << "lost: every value of process " << w;
        const size_t end = dump.find("\n[", begin + header.size());
        const std::string block = dump.substr(begin, end == std::string::npos ? end : end - begin);
        for (int r = 0; r < kProcessRounds; ++r)
            EXPECT_TRUE(kvrel::Contains(block, "\"r" + std::to_string(r) + "\"=dword:00000001\n"))
                << "lost: process " << w << " round " << r;
    }
}

// The plain text of an "EncX " text under password; empty when it does not decrypt.
std::string DecryptElementText(const std::string& text, const std::u16string& password) {
    if (text.rfind("EncX ", 0) != 0)
        return "";
    uint8_t* bytes = nullptr;
    size_t count = 0;
    if (!kv::DecodeHex(text.substr(5), &bytes, &count))
        return "";
    std::vector<BYTE> plain(count + 1);
    DWORD plainLength = static_cast<DWORD>(plain.size());
    const int32_t result =
        decrypt_buffer(bytes, static_cast<DWORD>(count), plain.data(), &plainLength,
                       reinterpret_cast<const WCHAR*>(password.c_str()));
    std::free(bytes);
    return result == 0 ? std::string(reinterpret_cast<const char*>(plain.data()), plainLength) : "";
}

class ThreadsTest : public kvtest::StoreTest {};

TEST_F(ThreadsTest, ThreadsCallingTheExportedFunctionsGetWholeCallsEach) {
    HKEY component =
        reg_createkeyW(HKEY_LOCAL_MACHINE, u"software\\Quillmar\\Tallowin\\components\\10");
    ASSERT_NE(component, nullptr);
    ASSERT_TRUE(reg_setDWORDW(component, u"installed", 1));
    ASSERT_TRUE(reg_setDWORDW(component, u"enabled", 1));
    reg_closekeyW(component);

    const kvtest::ScratchDir& dir = store.Dir();
    const std::string caller = CallerFile();
    std::set<std::string> markers;
    std::set<std::string> tokens;
    for (int t = 0; t < kWorkers; ++t) {
        for (int r = 0; r < kRounds; ++r) {
            const std::string stem = dir.File(Marker(t, r));
            markers.insert(Marker(t, r));
            tokens.insert("token-" + Marker(t, r));
            kvtest::WriteFileBytes(stem + ".xml",
                                   kvrel::MarkedConfig(Marker(t, r), "token-" + Marker(t, r)));
            kvtest::WriteFileBytes(stem + "-export.xml", caller);
        }
    }

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kWorkers; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has a password of its own: a call must never see another's.
            const std::u16string password = u"password-of-thread-" + kvtest::U16(std::to_string(t));
            const kv_wchar* pw = reinterpret_cast<const kv_wchar*>(password.c_str());
            for (int r = 0; r < kRounds; ++r) {
                const std::u16string stem = kvtest::U16(dir.File(Marker(t, r)));
                const std::u16string in = stem + u".xml";
                const std::u16string out = stem + u"-export.xml";
                const std::u16string list = stem + u"-list.xml";
                KvSetLastError(0);
                if (ImportFromXml(reinterpret_cast<const kv_wchar*>(in.c_str()), nullptr, pw,
                                  nullptr) != 0 ||
                    KvGetLastError() != 0)
                    ++failures;
                if (AdvancedOp(reinterpret_cast<const kv_wchar*>(out.c_str()),
                               reinterpret_cast<const kv_wchar*>(u"export-install"),
                               reinterpret_cast<const kv_wchar*>(u"0"), pw) != 0)
                    ++failures;
                if (ExportPLRList(reinterpret_cast<const kv_wchar*>(list.c_str()),
                                  reinterpret_cast<const kv_wchar*>(u"gw1.example:443;gw2")) != 0)
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);

    for (int t = 0; t < kWorkers; ++t) {
        const std::u16string password = u"password-of-thread-" + kvtest::U16(std::to_string(t));
        for (int r = 0; r < kRounds; ++r) {
            const std::string stem = dir.File(Marker(t, r));
            SCOPED_TRACE(stem);
            ASSERT_TRUE(WellFormed(stem + "-export.xml"));
            ASSERT_TRUE(WellFormed(stem + "-list.xml"));
            const std::string exported = kvtest::ReadFileBytes(stem + "-export.xml");
            const std::string marker = kvrel::MarkerOfExport(exported);
            EXPECT_EQ(markers.count(marker), 1u) << "shows " << marker;
            // The token, whichever import left it, is protected under this call's password.
            const std::string plain = DecryptElementText(kvrel::TokenOfExport(exported), password);
            EXPECT_EQ(tokens.count(plain), 1u) << kvrel::TokenOfExport(exported);
            EXPECT_EQ(plain, "token-" + marker) << "the token and the settings of two imports";
        }
    }
    // The last import stays whole in the registry.
    const std::string last = kvrel::DumpRegistry();
    EXPECT_TRUE(kvrel::Contains(last, "auth_users\\u] marker = 1:"));
}

}  // namespace

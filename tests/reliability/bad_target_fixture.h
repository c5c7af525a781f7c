// The test of a target that cannot take what the tool writes: a scratch registry holding a
// configuration (the component, settings, a token), the caller's configuration of the fixtures,
// and what the registry held before the test's calls.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/reliability_support.h"
#include "support/scratch_store.h"

class BadTargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        env = kvrel::ScratchEnv(dir.Path());
        kvtest::WriteFileBytes(dir.File("component.reg"), kvrel::ComponentRegFile());
        kvtest::WriteFileBytes(dir.File("base.xml"), kvrel::MarkedConfig("base", "base-token"));
        ASSERT_EQ(Tool({"reg", "import", dir.File("component.reg")}).exitCode, 0);
        ASSERT_EQ(Tool({"import", dir.File("base.xml")}).exitCode, 0);
        caller = kvtest::ReadFileBytes(std::string(KV_TEST_FIXTURES) + "/export/caller_config.xml");
        ASSERT_FALSE(caller.empty());
        before = kvrel::ToolDump(store);
    }

    // The tool's arguments on the test's registry.
    std::vector<std::string> Args(const std::vector<std::string>& args) const {
        return kvrel::OnStore(store, args);
    }
    kvrel::ToolRun Tool(const std::vector<std::string>& args) {
        return kvrel::RunTool(Args(args), env);
    }

    // The three calls that write a file the caller names, with the tool's exit status when the
    // file cannot be written.
    struct ExportRow {
        std::vector<std::string> args;
        int exitCode;
    };
    static std::vector<ExportRow> ExportsOf(const std::string& target) {
        return {
            {{"export", target}, 1},
            {{"plr-list", target, "gw.example"}, 1},
            // The installer export reports 0 whether or not the file was written; the tool sees
            // that it was not.
            {{"op", "export-install", target}, 73},
        };
    }

    // The names in a folder, sorted, so that a test sees a temporary file left behind.
    static std::vector<std::string> Names(const std::string& folder) {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    void ExpectStoreUnchanged() {
#ifndef _WIN32
        EXPECT_EQ(kvrel::IntegrityCheck(store), "ok");
#endif
        EXPECT_EQ(kvrel::ToolDump(store), before);
    }

    kvtest::ScratchStore scratch;
    const kvtest::ScratchDir& dir = scratch.Dir();
    std::string store = scratch.StorePath();
    kvrel::Env env;
    std::string caller;
    std::string before;
};

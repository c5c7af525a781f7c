// The test of a caller's file: a scratch registry with the endpoint-control component installed
// (so that exports write their section), the caller's configuration of the fixtures, and the
// tool run on that registry with its log in the scratch folder.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/reliability_support.h"
#include "support/scratch_store.h"

class CallerFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        env = kvrel::ScratchEnv(dir.Path());
        kvtest::WriteFileBytes(dir.File("component.reg"), kvrel::ComponentRegFile());
        ASSERT_EQ(Tool({"reg", "import", dir.File("component.reg")}).exitCode, 0);
        caller = kvtest::ReadFileBytes(std::string(KV_TEST_FIXTURES) + "/export/caller_config.xml");
        ASSERT_FALSE(caller.empty());
    }

    kvrel::ToolRun Tool(const std::vector<std::string>& args) {
        return kvrel::RunTool(kvrel::OnStore(store, args), env);
    }

    std::string Log() const { return kvtest::ReadFileBytes(dir.File("KV_CONFIGD.log")); }

    kvtest::ScratchStore scratch;
    const kvtest::ScratchDir& dir = scratch.Dir();
    std::string store = scratch.StorePath();
    kvrel::Env env;
    std::string caller;
};

// Importing a file that the registry already holds changes nothing: protected strings are not
// sealed again (a new seal differs every time), so a drift check that compares exports sees no
// change where there is none.
#include <string>

#include <gtest/gtest.h>

#include "reliability/reliability_support.h"
#include "support/scratch_store.h"

namespace {

TEST(ReimportTest, TheSameFileAgainLeavesTheRegistryExportByteIdentical) {
    kvtest::ScratchStore scratch;
    const kvtest::ScratchDir& dir = scratch.Dir();
    const kvrel::Env env = kvrel::ScratchEnv(dir.Path());
    auto tool = [&](const std::vector<std::string>& args) {
        return kvrel::RunTool(kvrel::OnStore(scratch.StorePath(), args), env);
    };
    kvtest::WriteFileBytes(dir.File("component.reg"), kvrel::ComponentRegFile());
    ASSERT_EQ(tool({"reg", "import", dir.File("component.reg")}).exitCode, 0);
    kvtest::WriteFileBytes(dir.File("config.xml"), kvrel::MarkedConfig("m1", "token-m1"));

    ASSERT_EQ(tool({"import", dir.File("config.xml")}).exitCode, 0);
    const kvrel::ToolRun first = tool({"reg", "export", "-"});
    ASSERT_EQ(first.exitCode, 0);
    // The token is stored protected: what must not be sealed again.
    ASSERT_TRUE(kvrel::Contains(first.out, "\"client_token\"")) << first.out;
    ASSERT_FALSE(kvrel::Contains(first.out, "token-m1"));

    ASSERT_EQ(tool({"import", dir.File("config.xml")}).exitCode, 0);
    const kvrel::ToolRun second = tool({"reg", "export", "-"});
    EXPECT_EQ(second.out, first.out);

    // Another token is written.
    kvtest::WriteFileBytes(dir.File("config.xml"), kvrel::MarkedConfig("m1", "token-m2"));
    ASSERT_EQ(tool({"import", dir.File("config.xml")}).exitCode, 0);
    EXPECT_NE(tool({"reg", "export", "-"}).out, first.out);
}

}  // namespace

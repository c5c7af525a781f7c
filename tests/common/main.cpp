// The common helpers' tests run with the ANSI code page set to UTF-8, chosen before anything
// converts text (the code page is read once per process).
#include <stdlib.h>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    setenv("KVCONFIG_ACP", "65001", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

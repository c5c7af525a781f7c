// Tests that need the ANSI code page 1252, chosen before anything converts text (the code page
// is read once per process).
#include <stdlib.h>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    setenv("KVCONFIG_ACP", "1252", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

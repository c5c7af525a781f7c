// Part of every Linux test program: a test that names no registry store or log of its own
// gets these in the build folder, never the user's default store and log, nor (the tests run
// as root in CI) the machine's in /var/lib/kvconfig. The tools the tests start inherit them.
// A test that sets or unsets the variables itself is left as it asks.
#include <stdlib.h>

namespace {

bool SetDefaultStoreAndLog() {
    setenv("KVCONFIG_REGISTRY", KV_TEST_BINARY_DIR "/tests/registry.db", 0);
    setenv("KVCONFIG_LOG_FILE", KV_TEST_BINARY_DIR "/tests/KV_CONFIGD.log", 0);
    return true;
}

[[maybe_unused]] const bool kDefaultsSet = SetDefaultStoreAndLog();

}  // namespace

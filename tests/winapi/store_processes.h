// The test of several processes on one registry: each case starts with software\kvtest holding
// one value, "before".
#pragma once

#include <gtest/gtest.h>

#include "registry_test_support.h"
#include "support/scratch_store.h"

namespace kvtest {

class StoreProcesses : public StoreTest {
protected:
    void SetUp() override {
        ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"software\\kvtest", &root), ERROR_SUCCESS);
        ASSERT_EQ(SetDword(root.get(), u"before", 1), ERROR_SUCCESS);
    }
    Key root;
};

}  // namespace kvtest

// Base of the test suites that work on the shared records: the suite runs in a
// private scratch root, and the three shared segments are created once per
// process (later suites of the same executable reuse them).
#ifndef VINTO_TEST_RECORDS_SUITE_H
#define VINTO_TEST_RECORDS_SUITE_H

#include <gtest/gtest.h>

#include <string>

#include "scratch_root.h"
#include "core/sharememory.h"

class RecordsSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string why;
        ASSERT_TRUE(ScratchRoot_Enter(&why)) << why;
        if (OrvaneConfig.para == nullptr)
            InitShareMemory();
    }
};

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// The main of GoogleTest programs whose cases may skip: a run that skipped and failed nothing
// ends with 77, which CTest reads as a skip (SKIP_RETURN_CODE). Any other failing exit code,
// such as the leak checker's at exit, stays a failure.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    return result == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0 ? 77 : result;
}

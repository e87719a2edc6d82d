// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/process_name.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace pellora {

namespace {

TEST(ProcessNameTest, NamesALiveProcessAndNothingForOneThatIsGone) {
    // The system keeps the first 15 bytes of the program's file name.
    EXPECT_EQ(ProcessName(getpid()), "platform_proces");
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(ProcessName(child), "");
}

} // namespace

} // namespace pellora

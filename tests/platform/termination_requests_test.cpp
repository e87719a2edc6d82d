// SPDX-License-Identifier: GPL-3.0-or-later
// Each signal that asks the program to end reaches the event loop, once, and no longer ends
// the process by the system's default. Each case runs in a child of its own: signal handlers
// belong to the whole process.
#include "platform/termination_requests.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace pellora {

namespace {

// In a child: watches, receives the signal twice, and exits with the number of requests seen.
[[noreturn]] void RunChild(int signal) {
    int argc = 1;
    char name[] = "termination_requests_test";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    int requests = 0;
    WatchTerminationRequests(&application, [&requests] { ++requests; });
    raise(signal);
    raise(signal);
    // The byte each signal sent stays unread, so a watch still listening is woken each round.
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents();
    _exit(requests);
}

TEST(TerminationRequestsTest, EachSignalRunsTheRequestOnce) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            RunChild(signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
    }
}

} // namespace

} // namespace pellora

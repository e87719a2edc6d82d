// SPDX-License-Identifier: GPL-3.0-or-later
// Each signal that asks the program to end reaches the event loop or the program's own poll
// loop, and no longer ends the process by the system's default. Each case runs in a child of
// its own: signal handlers belong to the whole process.
#include "platform/termination_requests.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string>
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

// In a child: opens the source for a poll loop, receives the signal, and exits with 0 when the
// descriptor woke and the request read as the signal's name, once; with 2 to 4 otherwise.
[[noreturn]] void RunPollingChild(int signal) {
    const std::unique_ptr<TerminationRequestSource> source = OpenTerminationRequestSource();
    if (!source)
        _exit(2);
    raise(signal);
    pollfd watched = {source->Descriptor(), POLLIN, 0};
    if (poll(&watched, 1, 0) != 1 || !(watched.revents & POLLIN))
        _exit(3);
    if (source->ReadRequest() != strsignal(signal) || !source->ReadRequest().empty())
        _exit(4);
    _exit(0);
}

// The child's exit status; a failure when a signal ended it.
int ExitStatusOf(void (*child)(int), int signal) {
    const pid_t pid = fork();
    if (pid == 0)
        child(signal);
    int status = 0;
    EXPECT_GE(pid, 0);
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TerminationRequestsTest, EachSignalRunsTheRequestOnce) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        EXPECT_EQ(ExitStatusOf(RunChild, signal), 1);
    }
}

TEST(TerminationRequestsTest, EachSignalWakesAPollLoopAndReadsAsItsName) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        EXPECT_EQ(ExitStatusOf(RunPollingChild, signal), 0);
    }
}

} // namespace

} // namespace pellora

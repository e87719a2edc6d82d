// SPDX-License-Identifier: GPL-3.0-or-later
// How closely the test helpers keep their times: how soon a shell's first line arrives, how
// long after its time RunProgram returns from a program that outlives it, and how long after
// its time a LockHolder lets go. Prints a Markdown table of medians and maxima over 15 runs.
#include "tests/support/program_runner.h"
#include "tests/support/scratch_folder.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace pellora {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int Runs = 15;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Time past the program's time until RunProgram returned.
double RunnerOvershoot(int timeMs) {
    const auto start = Clock::now();
    RunProgram({"/bin/sh", "-c", "echo started; exec sleep 60"}, {}, timeMs);
    return MillisecondsSince(start) - timeMs;
}

// Time from the start of a shell until its first line is read, which RunProgram's time
// must leave room for; the time argument is unused.
double FirstLine(int) {
    const auto start = Clock::now();
    ChildProcess shell({"/bin/sh", "-c", "echo started; exec sleep 60"});
    shell.ReadLine();
    const double elapsed = MillisecondsSince(start);
    shell.Finish(0);
    return elapsed;
}

// Time past the hold until the lock could be taken, polled every 0.1 ms.
double HolderOvershoot(int timeMs) {
    ScratchFolder scratch;
    const std::string path = scratch / "lock";
    const auto start = Clock::now();
    LockHolder holder(path, timeMs);
    while (!CanLock(path))
        usleep(100);
    return MillisecondsSince(start) - timeMs;
}

void Report(const char* what, int timeMs, double (*measure)(int)) {
    std::vector<double> values;
    for (int run = 0; run < Runs; ++run)
        values.push_back(measure(timeMs));
    std::sort(values.begin(), values.end());
    const std::string time = timeMs > 0 ? std::to_string(timeMs) : "-";
    std::printf("| %s | %s | %.1f | %.1f |\n", what, time.c_str(), values[values.size() / 2],
                values.back());
}

} // namespace
} // namespace pellora

int main() {
    using namespace pellora;
    std::printf("| helper | time (ms) | median (ms) | max (ms) |\n");
    std::printf("|---|---:|---:|---:|\n");
    Report("a shell's first line read through ChildProcess", 0, FirstLine);
    for (int timeMs : {50, 200, 1000})
        Report("RunProgram ends a program that outlives its time", timeMs, RunnerOvershoot);
    for (int timeMs : {50, 200, 1000})
        Report("LockHolder lets go after its time", timeMs, HolderOvershoot);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Programs started by tests: a child process spoken to through its standard input and output,
// a program run to its end the way a user runs it, a part of the test run in a forked child,
// and a child that holds a lock as another program would. Each inherits the test's environment.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pellora {

// Waits are generous: tests also run in an emulated VM, on busy machines, and the binaries
// carry sanitizers.
constexpr int ChildReplyTimeoutMs = 60000;

// Where the child's standard error goes: the test's own, into the output read here, or apart
// from it (ProgramResult::Errors).
enum class StandardError { Kept, Merged, Separate };

class ChildProcess {
public:
    // Starts argv[0] (looked up in PATH when it holds no slash) with extra environment entries
    // ("NAME=value"); throws std::runtime_error when it cannot start.
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment = {},
                          StandardError standardError = StandardError::Kept);
    // Closes its input, waits a while for it to end, then ends it with SIGTERM.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void WriteLine(const std::string& line);
    // The next line of output without its line end; throws when none comes in time.
    std::string ReadLine(int timeoutMs = ChildReplyTimeoutMs);
    // Sends it a signal, as a user or a service manager would.
    void Signal(int signal);
    // Closes the input and returns the output still to come once the process has ended.
    std::string Finish(int timeoutMs = ChildReplyTimeoutMs);
    // The exit code after Finish; -1 when it did not end normally.
    int ExitCode() const { return ExitStatus; }
    // What it wrote to its standard error, when kept apart.
    std::string Errors() const;

private:
    bool ReadMore(int timeoutMs);
    void Stop(int timeoutMs);

    pid_t Pid = -1;
    int Input = -1;
    int Output = -1;
    int ErrorOutput = -1;
    std::string Buffered;
    int ExitStatus = -1;
};

struct ProgramResult {
    int ExitCode = -1; // -1 when the program did not end normally or in time
    std::string Output;
    std::string Errors; // with StandardError::Separate
};

ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment = {}, int timeoutMs = 60000,
                         StandardError standardError = StandardError::Kept);

// The user that RunInChild drops to when the tests run as root, who ignores permissions.
constexpr uid_t UnprivilegedId = 65534;

// Hands a path to UnprivilegedId when the tests run as root.
void GiveToTestUser(const std::string& path);

// Runs body in a forked child, as UnprivilegedId when asked and the test runs as root, and
// returns its exit code (or 128 + the signal that ended it).
int RunInChild(const std::function<int()>& body, bool unprivileged = false);

// Whether this process could take an exclusive flock on lockPath now (created when missing);
// it lets go at once.
bool CanLock(const std::string& lockPath);

// A forked child that takes something, as another program would, and holds it until Release
// or for holdMs; what it holds goes with its open files when it ends.
class LockHolder {
public:
    // take runs in the child and says whether it got what it asked for.
    explicit LockHolder(const std::function<bool()>& take, int holdMs = -1);
    // Holds an exclusive flock on lockPath, created when missing.
    LockHolder(const std::string& lockPath, int holdMs);
    ~LockHolder() { Release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool Held() const { return Taken; }
    // Ends the hold and waits for the child.
    void Release();

private:
    pid_t Child = -1;
    int ReleasePipe = -1;
    bool Taken = false;
};

} // namespace pellora

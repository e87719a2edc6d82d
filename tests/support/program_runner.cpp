// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/program_runner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pellora {

namespace {

std::vector<char*> CStrings(const std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (const std::string& text : texts)
        result.push_back(const_cast<char*>(text.c_str()));
    result.push_back(nullptr);
    return result;
}

using Clock = std::chrono::steady_clock;

int MillisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment,
                           StandardError standardError) {
    signal(SIGPIPE, SIG_IGN); // a child that died must not take the test with it
    // A file, not a pipe: it never fills up while only the output is read.
    if (standardError == StandardError::Separate &&
        (ErrorOutput = memfd_create("standard error", MFD_CLOEXEC)) < 0)
        throw std::runtime_error("memfd_create: " + std::string(strerror(errno)));
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe: " + std::string(strerror(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (standardError == StandardError::Merged)
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    if (ErrorOutput >= 0)
        posix_spawn_file_actions_adddup2(&actions, ErrorOutput, STDERR_FILENO);
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry)
        env.push_back(*entry);
    env.insert(env.end(), environment.begin(), environment.end());
    const int error = posix_spawnp(&Pid, argv[0].c_str(), &actions, nullptr, CStrings(argv).data(),
                                   CStrings(env).data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    Input = in[1];
    Output = out[0];
    if (error) {
        Pid = -1;
        close(Input);
        close(Output);
        if (ErrorOutput >= 0)
            close(ErrorOutput);
        throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(error));
    }
}

ChildProcess::~ChildProcess() {
    Stop(ChildReplyTimeoutMs);
    if (ErrorOutput >= 0)
        close(ErrorOutput);
}

std::string ChildProcess::Errors() const {
    std::string text;
    char buffer[4096];
    ssize_t size;
    for (off_t offset = 0;
         ErrorOutput >= 0 && (size = pread(ErrorOutput, buffer, sizeof buffer, offset)) > 0;
         offset += size)
        text.append(buffer, size);
    return text;
}

void ChildProcess::WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    if (write(Input, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("the child process no longer reads its input");
}

// Appends what the child writes within timeoutMs; false at the end of its output.
bool ChildProcess::ReadMore(int timeoutMs) {
    pollfd pfd = {Output, POLLIN, 0};
    if (poll(&pfd, 1, timeoutMs) <= 0)
        return true;
    char buffer[4096];
    ssize_t size;
    do
        size = read(Output, buffer, sizeof buffer);
    while (size < 0 && errno == EINTR);
    if (size <= 0)
        return false;
    Buffered.append(buffer, size);
    return true;
}

std::string ChildProcess::ReadLine(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t end;
    while ((end = Buffered.find('\n')) == std::string::npos) {
        const int left = MillisecondsUntil(deadline);
        if (left == 0 || !ReadMore(left))
            throw std::runtime_error("no line from the child process within " +
                                     std::to_string(timeoutMs) + " ms; it wrote '" + Buffered +
                                     "'");
    }
    std::string line = Buffered.substr(0, end);
    Buffered.erase(0, end + 1);
    return line;
}

void ChildProcess::Signal(int signal) {
    if (Pid > 0)
        kill(Pid, signal);
}

std::string ChildProcess::Finish(int timeoutMs) {
    Stop(timeoutMs);
    std::string rest;
    rest.swap(Buffered);
    return rest;
}

void ChildProcess::Stop(int timeoutMs) {
    if (Pid < 0)
        return;
    close(Input);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool open = true;
    while (open && MillisecondsUntil(deadline) > 0)
        open = ReadMore(MillisecondsUntil(deadline));
    close(Output);
    int status = 0;
    if (open) {
        kill(Pid, SIGTERM);
        waitpid(Pid, &status, 0);
    } else {
        waitpid(Pid, &status, 0);
        if (WIFEXITED(status))
            ExitStatus = WEXITSTATUS(status);
    }
    Pid = -1;
}

ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment, int timeoutMs,
                         StandardError standardError) {
    ChildProcess program(argv, environment, standardError);
    ProgramResult result;
    result.Output = program.Finish(timeoutMs);
    result.ExitCode = program.ExitCode();
    result.Errors = program.Errors();
    return result;
}

int RunInChild(const std::function<int()>& body, bool unprivileged) {
    pid_t child = fork();
    if (child == 0) {
        if (unprivileged && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(UnprivilegedId) != 0 ||
             setuid(UnprivilegedId) != 0))
            _exit(125);
        // Nothing may unwind into the test that forked: it would run on in the child.
        try {
            _exit(body());
        } catch (...) {
            _exit(126);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void GiveToTestUser(const std::string& path) {
    if (geteuid() == 0 && chown(path.c_str(), UnprivilegedId, UnprivilegedId) != 0)
        throw std::runtime_error("cannot hand " + path + " over: " + strerror(errno));
}

LockHolder::LockHolder(const std::function<bool()>& take, int holdMs) {
    int ready[2], release[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe: " + std::string(strerror(errno)));
    Child = fork();
    if (Child == 0) {
        close(release[1]);
        char byte = 'n';
        try {
            byte = take() ? 'y' : 'n';
        } catch (...) {
        }
        (void)!write(ready[1], &byte, 1);
        if (holdMs >= 0)
            usleep(static_cast<useconds_t>(holdMs) * 1000);
        else
            (void)!read(release[0], &byte, 1); // until the parent closes its end
        _exit(0);
    }
    close(release[0]);
    close(ready[1]);
    ReleasePipe = release[1];
    char byte = 0;
    Taken = Child > 0 && read(ready[0], &byte, 1) == 1 && byte == 'y';
    close(ready[0]);
}

LockHolder::LockHolder(const std::string& lockPath, int holdMs)
    : LockHolder(
          [lockPath] {
              const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
              return fd >= 0 && flock(fd, LOCK_EX) == 0;
          },
          holdMs) {}

bool CanLock(const std::string& lockPath) {
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0)
        close(fd);
    return locked;
}

void LockHolder::Release() {
    if (ReleasePipe < 0)
        return;
    close(ReleasePipe);
    ReleasePipe = -1;
    if (Child > 0)
        waitpid(Child, nullptr, 0);
    Child = -1;
}

} // namespace pellora

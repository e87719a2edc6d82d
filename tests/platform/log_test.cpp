// SPDX-License-Identifier: GPL-3.0-or-later
// The log's lines on stderr: led by the program's name, and by the level's priority only
// while stderr is the stream journald named in JOURNAL_STREAM.
#include "platform/log.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace pellora {

namespace {

// What JOURNAL_STREAM says about stderr in a case.
enum class Stream { Unset, Stderr, AnotherFile, StderrWithTrailingText, Empty };

// "device:inode" of a file.
std::string StreamOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// The bytes Log writes while stderr is a new file and JOURNAL_STREAM as the case has it.
std::string Logged(LogLevel level, const std::string& line, Stream stream) {
    const ScratchFolder scratch;
    const std::string captured = scratch / "stderr";
    WriteBytes(scratch / "other", "");
    WriteBytes(captured, "");
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int file = open(captured.c_str(), O_WRONLY);
    EXPECT_GE(file, 0);
    dup2(file, STDERR_FILENO);
    close(file);
    switch (stream) {
    case Stream::Unset:
        unsetenv("JOURNAL_STREAM");
        break;
    case Stream::Stderr:
        setenv("JOURNAL_STREAM", StreamOf(captured).c_str(), 1);
        break;
    case Stream::AnotherFile:
        setenv("JOURNAL_STREAM", StreamOf(scratch / "other").c_str(), 1);
        break;
    case Stream::StderrWithTrailingText:
        setenv("JOURNAL_STREAM", (StreamOf(captured) + "x").c_str(), 1);
        break;
    case Stream::Empty:
        setenv("JOURNAL_STREAM", "", 1);
        break;
    }
    Log(level, line);
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    unsetenv("JOURNAL_STREAM");
    return ReadBytes(captured).value_or("(unreadable)");
}

TEST(LogTest, PrioritiesLeadTheLinesOnlyWhileStderrIsTheJournal) {
    const std::string line = "switch \"KV000001\" is unavailable: gone from the bus";
    const std::string plain = "platform_log_test: " + line + "\n";
    const struct {
        LogLevel Level;
        Stream JournalStream;
        std::string Expected;
    } cases[] = {
        {LogLevel::Error, Stream::Stderr, "<3>" + plain},
        {LogLevel::Warning, Stream::Stderr, "<4>" + plain},
        {LogLevel::Notice, Stream::Stderr, "<5>" + plain},
        {LogLevel::Info, Stream::Stderr, "<6>" + plain},
        {LogLevel::Debug, Stream::Stderr, "<7>" + plain},
        {LogLevel::Error, Stream::Unset, plain},
        // The journal's stream was redirected, e.g. by a shell in the service's command line.
        {LogLevel::Error, Stream::AnotherFile, plain},
        {LogLevel::Error, Stream::StderrWithTrailingText, plain},
        {LogLevel::Error, Stream::Empty, plain},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Logged(c.Level, line, c.JournalStream), c.Expected)
            << "level " << static_cast<int>(c.Level) << ", stream case "
            << static_cast<int>(c.JournalStream);
}

} // namespace

} // namespace pellora

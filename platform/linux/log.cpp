// SPDX-License-Identifier: GPL-3.0-or-later
// journald reads a leading "<N>" of a line as its priority (sd-daemon(3)). It names the
// stream it gave a service in JOURNAL_STREAM; stderr may since have been redirected, so the
// prefix is written only while stderr is still that stream.
#include "platform/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace pellora {

namespace {

bool StderrIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat status {};
    if (!stream || fstat(STDERR_FILENO, &status) != 0)
        return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    char rest = 0;
    return std::sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) == 2 &&
           device == status.st_dev && inode == status.st_ino;
}

} // namespace

void Log(LogLevel level, std::string_view line) {
    std::string text;
    if (StderrIsJournal())
        text = "<" + std::to_string(static_cast<int>(level)) + ">";
    text.append(program_invocation_short_name).append(": ").append(line).append("\n");
    std::fwrite(text.data(), 1, text.size(), stderr);
}

} // namespace pellora

// SPDX-License-Identifier: GPL-3.0-or-later
// The files the bridge reads while it starts (its configuration, the broker password): only
// regular files, and only up to a bound, so that a FIFO cannot stall the start and a link to
// /dev/zero cannot fill the memory.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

namespace pellora {

struct SmallFile {
    std::string Bytes;
    // Why the file was not read, without its name; empty when it was.
    std::string Error;
    // open()'s errno when the file could not be opened, else 0.
    int OpenError = 0;
};

// Reads the whole file. Refused: a file that is not a regular file, one that check refuses
// (its text says why), one longer than limit bytes, and with followLinks false a symbolic link.
SmallFile ReadSmallFile(const std::string& fileName, size_t limit, bool followLinks,
                        const std::function<std::string(const struct stat&)>& check = {});

} // namespace pellora

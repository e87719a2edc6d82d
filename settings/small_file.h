// SPDX-License-Identifier: GPL-3.0-or-later
// Small files read and written whole. A read takes only regular files, and only up to a
// bound, so that a FIFO cannot stall a program's start and a link to /dev/zero cannot fill the
// memory (the bridge's configuration, the broker password, an owner's record). A write
// replaces the file so that a power cut or a crash leaves the old file or the new one.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <optional>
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

// Replaces target, in folder, by a file holding bytes: a temporary file in that folder (its
// name temporaryPrefix and six random characters) is written, given mode when there is one,
// flushed to the disk and renamed over target, then the folder is flushed so the rename lasts.
// 0 when done, else the errno of the step that failed; the temporary file is then removed.
int ReplaceFileDurably(const std::string& folder, const std::string& temporaryPrefix,
                       const std::string& target, const std::string& bytes,
                       std::optional<mode_t> mode);

} // namespace pellora

// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/small_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pellora {

SmallFile ReadSmallFile(const std::string& fileName, size_t limit, bool followLinks,
                        const std::function<std::string(const struct stat&)>& check) {
    SmallFile file;
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    const int fd =
        open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        // Keeps open()'s errno so a caller can tell a missing file (ENOENT) from a refused one;
        // Error holds only the text.
        file.OpenError = errno;
        file.Error = std::strerror(errno);
        return file;
    }
    struct stat status;
    // A failed fstat, a file that is not regular, or a refusal from check sets Error, and then the
    // read loop below never runs.
    if (fstat(fd, &status) != 0)
        file.Error = std::strerror(errno);
    else if (!S_ISREG(status.st_mode))
        file.Error = "not a regular file";
    else if (check)
        file.Error = check(status);
    while (file.Error.empty()) {
        char buffer[65536];
        const ssize_t length = read(fd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        // A chunk that would take the total past limit fails the whole read: with limit 100 and 80
        // bytes held, a 30-byte chunk is refused, not cut to 20.
        if (length < 0)
            file.Error = std::strerror(errno);
        else if (length == 0)
            break;
        else if (file.Bytes.size() + static_cast<size_t>(length) > limit)
            file.Error = "longer than " + std::to_string(limit) + " bytes";
        else
            file.Bytes.append(buffer, static_cast<size_t>(length));
        // Each chunk is wiped from the stack once copied, so no file contents stay behind there.
        std::memset(buffer, 0, sizeof buffer);
    }
    close(fd);
    if (!file.Error.empty()) {
        // Partly read bytes are zeroed before clear, so a refused read leaves nothing of the file
        // in the string's memory.
        file.Bytes.assign(file.Bytes.size(), '\0');
        file.Bytes.clear();
    }
    return file;
}

namespace {

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        done += static_cast<size_t>(count);
    }
    return true;
}

} // namespace

int ReplaceFileDurably(const std::string& folder, const std::string& temporaryPrefix,
                       const std::string& target, const std::string& bytes,
                       std::optional<mode_t> mode) {
    std::string temporaryPath = folder + "/" + temporaryPrefix + "XXXXXX";
    const int temporary = mkostemp(temporaryPath.data(), O_CLOEXEC);
    if (temporary < 0)
        return errno;
    // The mode is set before fsync so the flushed file has it; errno is saved before close can
    // overwrite it.
    const bool flushed = WriteAll(temporary, bytes) && (!mode || fchmod(temporary, *mode) == 0) &&
                         fsync(temporary) == 0;
    const int writeError = flushed ? 0 : errno;
    const bool closed = close(temporary) == 0;
    if (!flushed || !closed || rename(temporaryPath.c_str(), target.c_str()) != 0) {
        const int error = writeError != 0 ? writeError : errno;
        unlink(temporaryPath.c_str());
        return error;
    }
    // The rename itself must reach the disk before the file counts as written.
    const int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return errno;
    // EINVAL is ignored because some file systems cannot fsync a folder; by then the rename has
    // already happened.
    const int error = fsync(directory) != 0 && errno != EINVAL ? errno : 0;
    close(directory);
    return error;
}

} // namespace pellora

// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/small_file.h"

#include <fcntl.h>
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
        // Only a failed open sets OpenError. Failures after the open leave it at 0 and are
        // reported through Error alone.
        file.OpenError = errno;
        file.Error = std::strerror(errno);
        return file;
    }
    struct stat status;
    if (fstat(fd, &status) != 0)
        file.Error = std::strerror(errno);
    else if (!S_ISREG(status.st_mode))
        file.Error = "not a regular file";
    else if (check)
        file.Error = check(status);
    // The loop runs only while no error has been recorded. A failed fstat, a file that is not
    // regular, or a refusal by check skips reading entirely and goes straight to close.
    while (file.Error.empty()) {
        char buffer[65536];
        const ssize_t length = read(fd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length < 0)
            file.Error = std::strerror(errno);
        else if (length == 0)
            break;
        else if (file.Bytes.size() + static_cast<size_t>(length) > limit)
            file.Error = "longer than " + std::to_string(limit) + " bytes";
        else
            file.Bytes.append(buffer, static_cast<size_t>(length));
        // Each chunk is zeroed after use so the file's bytes do not stay in the stack buffer.
        std::memset(buffer, 0, sizeof buffer);
    }
    close(fd);
    if (!file.Error.empty()) {
        // The partly read bytes are overwritten before clear, so a refused file leaves no content
        // in the string's storage and callers see empty Bytes.
        file.Bytes.assign(file.Bytes.size(), '\0');
        file.Bytes.clear();
    }
    return file;
}

} // namespace pellora

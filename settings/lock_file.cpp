// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/lock_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellora {

// The descriptor is checked rather than the path, so the file inspected is the one actually
// opened, whatever the path points to later.
int OpenLockFile(const std::string& path) {
    const int file =
        open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (file < 0)
        return -1;
    struct stat status {};
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != getuid()) {
        close(file);
        // Set after close, which may itself change errno.
        errno = EPERM;
        return -1;
    }
    return file;
}

} // namespace pellora

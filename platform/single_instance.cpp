#include "single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

std::string SingleInstanceLockPath(const std::string& name) {
    // A relative value is invalid and ignored, as the XDG base directory rules say.
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir != nullptr && runtimeDir[0] == '/')
        return std::string(runtimeDir) + "/" + name + ".lock";
    return "/tmp/" + name + "-" + std::to_string(getuid()) + ".lock";
}

SingleInstanceLock::SingleInstanceLock(const std::string& name) {
    // In a shared folder such as /tmp another user may have put something at our path: never
    // follow a link, never block on a fifo, and only lock a regular file of our own.
    const int file = open(SingleInstanceLockPath(name).c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (file < 0)
        return;
    struct stat status {};
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != getuid() ||
        flock(file, LOCK_EX | LOCK_NB) != 0) {
        close(file);
        return;
    }
    fd = file;
}

SingleInstanceLock::~SingleInstanceLock() {
    if (fd >= 0)
        close(fd);
}

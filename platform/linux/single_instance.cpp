// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/single_instance.h"

#include "settings/config_path.h"
#include "settings/lock_file.h"

#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellora {

namespace {

// The stand-in for the runtime folder counts only where no one else can plant a file: the
// user's own folder, writable by nobody else, made 0700 when it is missing.
bool IsPrivateFolder(const std::string& folder) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat status {};
    return stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == getuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

std::string SingleInstanceLockPath(const std::string& name) {
    std::string folder = RuntimeFolder();
    if (folder.empty())
        folder = CacheFolder();
    return folder.empty() ? folder : folder + "/" + name + ".lock";
}

SingleInstanceLock::SingleInstanceLock(const std::string& name) {
    if (RuntimeFolder().empty() && !IsPrivateFolder(CacheFolder()))
        return;
    const int file = OpenLockFile(SingleInstanceLockPath(name));
    if (file < 0)
        return;
    if (flock(file, LOCK_EX | LOCK_NB) != 0) {
        close(file);
        return;
    }
    Fd = file;
}

SingleInstanceLock::~SingleInstanceLock() {
    if (Fd >= 0)
        close(Fd);
}

} // namespace pellora

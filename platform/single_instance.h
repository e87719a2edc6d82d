// SPDX-License-Identifier: GPL-3.0-or-later
// One running instance per user: an exclusive lock on a file in the user's runtime folder,
// held while the object lives and released by the kernel when the process dies.
#pragma once

#include <string>

namespace pellora {

class SingleInstanceLock {
public:
    explicit SingleInstanceLock(const std::string& name);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // False when another process holds the lock, or the lock file cannot be made or is not
    // safely ours (owned by another user, a link, not a regular file).
    bool IsHeld() const { return Fd >= 0; }

private:
    int Fd = -1;
};

// $XDG_RUNTIME_DIR/<name>.lock; without that folder <name>.lock in the user's cache folder
// (CacheFolder), which is taken only when it is the user's own and no one else can write to it.
std::string SingleInstanceLockPath(const std::string& name);

} // namespace pellora

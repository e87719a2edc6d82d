// SPDX-License-Identifier: GPL-3.0-or-later
// Lock files in folders that someone else may have written to first.
#pragma once

#include <string>

namespace pellora {

// Opens the lock file at path, creating it 0600, as a file that only its user can have made:
// no link is followed, opening never waits (a fifo), and only a regular file of the user's
// own is taken. Returns the descriptor, or -1 with errno set: ELOOP for a link, EPERM for
// anything but a regular file owned by the user.
int OpenLockFile(const std::string& path);

} // namespace pellora

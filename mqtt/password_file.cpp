// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/password_file.h"

#include "settings/small_file.h"

#include <unistd.h>

namespace pellora {

namespace {

constexpr size_t LongestPassword = 4096;

std::string Refusal(const struct stat& status) {
    // Any group or other permission bit refuses the file: mode 0600 passes, 0640 does not.
    if (status.st_mode & (S_IRWXG | S_IRWXO))
        return "others may read it; allow its owner alone (chmod 600)";
    // Files owned by root pass as well as those of the effective user.
    if (status.st_uid != geteuid() && status.st_uid != 0)
        return "owned by another user; it must belong to the user the bridge runs as, or to "
               "root";
    return {};
}

} // namespace

std::string ReadPasswordFile(const std::string& fileName, std::string& password) {
    SmallFile file = ReadSmallFile(fileName, LongestPassword, false, Refusal);
    std::string error = file.Error;
    if (error.empty()) {
        // Only the first line counts: "secret\r\n" gives "secret".
        password = file.Bytes.substr(0, file.Bytes.find_first_of("\r\n"));
        // The raw bytes are overwritten so the password's copy in the buffer does not stay in
        // memory.
        file.Bytes.assign(file.Bytes.size(), '\0');
        if (password.find('\0') != std::string::npos) {
            // Cut at the NUL, the broker would get another password than the file holds.
            password.assign(password.size(), '\0');
            password.clear();
            error = "the password holds a NUL byte";
        } else if (password.empty()) {
            error = "holds no password";
        }
    }
    // Every error is prefixed with the file name; success is an empty text.
    return error.empty() ? std::string() : fileName + ": " + error;
}

} // namespace pellora

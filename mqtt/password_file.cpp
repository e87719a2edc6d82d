// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/password_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pellora {

namespace {

constexpr size_t LongestPassword = 4096;

} // namespace

std::string ReadPasswordFile(const std::string& fileName, std::string& password) {
    const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return fileName + ": " + std::strerror(errno);
    struct stat status;
    std::string error;
    if (fstat(fd, &status) != 0)
        error = std::strerror(errno);
    else if (!S_ISREG(status.st_mode))
        error = "not a regular file";
    else if (status.st_mode & (S_IRWXG | S_IRWXO))
        error = "others may read it; allow its owner alone (chmod 600)";
    char buffer[LongestPassword + 1];
    ssize_t length = 0;
    if (error.empty()) {
        length = read(fd, buffer, sizeof buffer);
        if (length < 0)
            error = std::strerror(errno);
        else if (static_cast<size_t>(length) > LongestPassword)
            error = "longer than " + std::to_string(LongestPassword) + " bytes";
    }
    close(fd);
    if (error.empty()) {
        std::string text(buffer, static_cast<size_t>(length));
        password = text.substr(0, text.find_first_of("\r\n"));
        std::memset(buffer, 0, sizeof buffer);
        text.assign(text.size(), '\0');
        if (password.empty())
            error = "holds no password";
    }
    return error.empty() ? std::string() : fileName + ": " + error;
}

} // namespace pellora

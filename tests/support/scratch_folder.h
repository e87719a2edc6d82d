// SPDX-License-Identifier: GPL-3.0-or-later
// A private folder for one test, removed with everything in it when the test is done, and
// whole-file access to what the test keeps in it.
#pragma once

#include <optional>
#include <string>

namespace pellora {

class ScratchFolder {
public:
    // Creates a new folder below the temporary folder; throws std::runtime_error when it cannot.
    ScratchFolder();
    // Removes it, also where a test left a folder in it without write or search permission.
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return Location; }
    std::string operator/(const std::string& name) const { return Location + "/" + name; }

private:
    std::string Location;
};

// The bytes of a regular file; nothing when there is none or it cannot be read.
std::optional<std::string> ReadBytes(const std::string& path);
// Replaces the file's bytes; throws std::runtime_error when it cannot.
void WriteBytes(const std::string& path, const std::string& bytes);

} // namespace pellora

// SPDX-License-Identifier: GPL-3.0-or-later
// The fixture of a refused save: while it lives, a file stands where a folder was, so every
// save into that folder fails, whoever runs the test (root ignores permissions, not this).
#pragma once

#include <string>

namespace pellora {

class RefusedSave {
public:
    // Moves folder aside (to folder + ".aside") and puts a file in its place; throws
    // std::runtime_error when it cannot.
    explicit RefusedSave(std::string folder);
    // Puts the folder back unless Release did.
    ~RefusedSave();
    RefusedSave(const RefusedSave&) = delete;
    RefusedSave& operator=(const RefusedSave&) = delete;

    // Puts the folder back now, as a user who makes room for a retry; throws
    // std::runtime_error when it cannot.
    void Release();

private:
    // Empty when the folder is back.
    std::string PutBack();

    std::string Folder;
    bool Released = false;
};

} // namespace pellora

// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/refused_save.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace pellora {

namespace fs = std::filesystem;

RefusedSave::RefusedSave(std::string folder) : folder_(std::move(folder)) {
    std::error_code error;
    fs::rename(folder_, folder_ + ".aside", error);
    if (error)
        throw std::runtime_error("cannot move " + folder_ + " aside: " + error.message());
    if (!(std::ofstream(folder_) << "a file where the folder was")) {
        PutBack();
        throw std::runtime_error("cannot put a file in place of " + folder_);
    }
}

RefusedSave::~RefusedSave() {
    if (released_)
        return;
    const std::string error = PutBack();
    if (!error.empty())
        fprintf(stderr, "%s\n", error.c_str());
}

void RefusedSave::Release() {
    if (released_)
        return;
    released_ = true;
    const std::string error = PutBack();
    if (!error.empty())
        throw std::runtime_error(error);
}

std::string RefusedSave::PutBack() {
    std::error_code error;
    fs::remove(folder_, error);
    if (!error)
        fs::rename(folder_ + ".aside", folder_, error);
    return error ? "cannot put " + folder_ + " back: " + error.message() : "";
}

} // namespace pellora

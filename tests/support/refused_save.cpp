// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/refused_save.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace pellora {

namespace fs = std::filesystem;

RefusedSave::RefusedSave(std::string folder) : Folder(std::move(folder)) {
    std::error_code error;
    fs::rename(Folder, Folder + ".aside", error);
    if (error)
        throw std::runtime_error("cannot move " + Folder + " aside: " + error.message());
    if (!(std::ofstream(Folder) << "a file where the folder was")) {
        PutBack();
        throw std::runtime_error("cannot put a file in place of " + Folder);
    }
}

RefusedSave::~RefusedSave() {
    if (Released)
        return;
    const std::string error = PutBack();
    if (!error.empty())
        fprintf(stderr, "%s\n", error.c_str());
}

void RefusedSave::Release() {
    if (Released)
        return;
    Released = true;
    const std::string error = PutBack();
    if (!error.empty())
        throw std::runtime_error(error);
}

std::string RefusedSave::PutBack() {
    std::error_code error;
    fs::remove(Folder, error);
    if (!error)
        fs::rename(Folder + ".aside", Folder, error);
    return error ? "cannot put " + Folder + " back: " + error.message() : "";
}

} // namespace pellora

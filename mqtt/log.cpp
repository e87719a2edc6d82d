// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/log.h"

#include <cstdio>

namespace pellora {

void Log(const std::string& line) {
    // Prefix, line and newline are joined first so that one fwrite writes them all.
    const std::string text = "pellora-mqtt: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

} // namespace pellora

// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/log.h"

#include "common/ascii.h"

#include <cstdio>

namespace pellora {

namespace {

constexpr size_t LoggedPayloadLength = 40;

} // namespace

void Log(const std::string& line) {
    const std::string text = "pellora-mqtt: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

std::string Printable(const std::string& bytes) {
    std::string text;
    for (size_t i = 0; i < bytes.size() && i < LoggedPayloadLength; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\')
            text += bytes[i];
        else
            text += HexEscape(byte);
    }
    if (bytes.size() > LoggedPayloadLength)
        text += "...";
    return text;
}

} // namespace pellora

// SPDX-License-Identifier: GPL-3.0-or-later
// Structured entries in the system's journal, for facts that are looked up by field later
// ("journalctl PELLORA_SERIAL=KV000001"). The Linux side is linux/journal.cpp (sd-journal).
#pragma once

#include "platform/log.h"

#include <string>
#include <string_view>
#include <vector>

namespace pellora {

// One field of an entry: NAME is upper-case letters, digits and "_", not led by "_".
struct JournalField {
    std::string Name;
    std::string Value;
};

// Sends one entry with MESSAGE, PRIORITY (the level), the program's SYSLOG_IDENTIFIER and
// the fields; a local datagram, no wait. False when no journal took it (none runs here).
bool SendToJournal(LogLevel level, std::string_view message,
                   const std::vector<JournalField>& fields);

} // namespace pellora

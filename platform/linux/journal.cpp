// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/journal.h"

#include <systemd/sd-journal.h>

#include <sys/uio.h>

#include <cerrno>

namespace pellora {

// The message, its priority (the LogLevel's integer value) and the program's short name come
// first, then one "NAME=value" entry per field. Success means sd_journal_sendv returned a
// non-negative value.
bool SendToJournal(LogLevel level, std::string_view message,
                   const std::vector<JournalField>& fields) {
    std::vector<std::string> lines;
    lines.reserve(fields.size() + 3);
    lines.push_back("MESSAGE=" + std::string(message));
    lines.push_back("PRIORITY=" + std::to_string(static_cast<int>(level)));
    lines.push_back(std::string("SYSLOG_IDENTIFIER=") + program_invocation_short_name);
    for (const JournalField& field : fields)
        lines.push_back(field.Name + "=" + field.Value);
    // The iovecs point into the strings held in lines, which is complete before parts is built, so
    // no later push moves those buffers.
    std::vector<iovec> parts;
    parts.reserve(lines.size());
    for (std::string& line : lines)
        parts.push_back({line.data(), line.size()});
    return sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) >= 0;
}

} // namespace pellora

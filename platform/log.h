// SPDX-License-Identifier: GPL-3.0-or-later
// A program's log: one line on stderr per call, led by the program's name. The Linux side is
// linux/log.cpp: when stderr is the journal, each line also carries its level as a priority.
#pragma once

#include <string_view>

namespace pellora {

// The levels, numbered as syslog priorities.
enum class LogLevel { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

// Writes "<program>: <line>" on stderr.
void Log(LogLevel level, std::string_view line);

} // namespace pellora

// SPDX-License-Identifier: GPL-3.0-or-later
// The command name of another process, for messages that say who holds something. The Linux
// side is linux/process_name.cpp.
#pragma once

#include <string>
#include <sys/types.h>

namespace pellora {

// The process's command name as the system shows it ("python3"): the bytes as they are, at
// most 15 on Linux. Empty when the process is gone or hidden from this user.
std::string ProcessName(pid_t process);

} // namespace pellora

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/process_name.h"

#include <fstream>

namespace pellora {

// The process's command name from procfs, first line only; empty when the process is gone or
// unreadable.
std::string ProcessName(pid_t process) {
    std::ifstream comm("/proc/" + std::to_string(process) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

} // namespace pellora

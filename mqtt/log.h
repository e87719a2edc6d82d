// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge's log: lines on stderr (journald takes them), one per call.
#pragma once

#include <string>

namespace pellora {

void Log(const std::string& line);

} // namespace pellora

// SPDX-License-Identifier: GPL-3.0-or-later
// The installed-switch list: the switches the system recorded as installed, together with the
// ones attached now.
#pragma once

#include <string>
#include <vector>

namespace pellora {

// Serial numbers of the switches this computer knows, in a stable order. Sends no request
// and never waits for a device: a missing or unreadable record folder adds nothing.
std::vector<std::string> ReadInstalledSwitches();

} // namespace pellora

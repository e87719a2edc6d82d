// SPDX-License-Identifier: GPL-3.0-or-later
// pellora-mqtt as a program: what it watches and its one poll loop. Each turn waits for the
// soonest of the descriptors and deadlines, then lets each part do its work, as a broker's
// main loop does: the requests to stop, the hot-plug monitor, the broker link, and the
// session bus where the tray's owner of the switches speaks.
#pragma once

#include "mqtt/bridge_config.h"

#include <string>

namespace pellora {

enum ExitCode { Stopped = 0, CannotRun = 1, BadConfiguration = 2, CredentialsRefused = 3 };

// Runs the bridge until a request to stop; the exit code. configFile names the configuration
// in log lines.
ExitCode RunBridge(const BridgeConfig& config, const std::string& configFile,
                   const std::string& password);

} // namespace pellora

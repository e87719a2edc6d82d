// SPDX-License-Identifier: GPL-3.0-or-later
// The payloads a switch's command topic takes: ON, OFF and TOGGLE as plain text, as Home
// Assistant's switch sends them; PRESS, as its "Power cycle" button sends it, a power cycle
// with the switch's own off time; and a JSON object for timed actions, as automations write
// them:
//   {"state":"ON"}  {"state":"OFF"}  {"state":"TOGGLE"}
//   {"state":"ON","on_time":300}     on, and off again after 300 seconds
//   {"cycle":10}                     off, and on again after 10 seconds
// Times are whole seconds from 1 to 86400. Anything else is no command, with the reason.
#pragma once

#include "access/paced_switching.h"

#include <chrono>
#include <string>
#include <variant>

namespace pellora {

struct RemoteCommand {
    enum class Kind {
        Switch, // Command
        OnFor,  // on for Time
        Cycle,  // off for Time
        Press,  // a power cycle with the switch's configured off time
    };
    Kind Action = Kind::Switch;
    SwitchCommand Command = SwitchCommand::On;
    std::chrono::seconds Time{};
};

// The command, or why the payload is none, in words for the log.
std::variant<RemoteCommand, std::string> ParseRemoteCommand(const std::string& payload);

// The command as the log names it: ON, OFF, TOGGLE, PRESS, "on for 300 s", "cycle of 10 s".
std::string RemoteCommandText(const RemoteCommand& command);

} // namespace pellora

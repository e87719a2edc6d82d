// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/remote_command.h"

#include "access/held_switch.h"

#include <nlohmann/json.hpp>

namespace pellora {

namespace {

using Json = nlohmann::json;

// Exact, case-sensitive matches only: "on" or " ON" are no command.
std::optional<SwitchCommand> CommandOfWord(const std::string& word) {
    if (word == "ON")
        return SwitchCommand::On;
    if (word == "OFF")
        return SwitchCommand::Off;
    if (word == "TOGGLE")
        return SwitchCommand::Toggle;
    return std::nullopt;
}

// A timed action whose time, in whole seconds within the bounds, is the value of key; or why
// the value is no such time.
std::variant<RemoteCommand, std::string> TimedCommand(RemoteCommand::Kind action, const Json& value,
                                                      const char* key) {
    // The bound in whole seconds; duration_cast truncates any fraction.
    const auto longest = std::chrono::duration_cast<std::chrono::seconds>(LongestTimedActionTime);
    // Only JSON integers pass: 300.5 or "300" are refused, as are 0 and anything above the bound.
    if (!value.is_number_integer() || value.get<long long>() < 1 ||
        value.get<long long>() > longest.count())
        return std::string("\"") + key + "\" is not a whole number of seconds from 1 to " +
               std::to_string(longest.count());
    RemoteCommand command;
    command.Action = action;
    command.Time = std::chrono::seconds(value.get<long long>());
    return command;
}

std::variant<RemoteCommand, std::string> ParseJsonCommand(const Json& object) {
    const auto state = object.find("state");
    const auto onTime = object.find("on_time");
    const auto cycle = object.find("cycle");
    // Any other key refuses the whole object, e.g. {"state":"ON","brightness":5}.
    for (const auto& [key, value] : object.items())
        if (key != "state" && key != "on_time" && key != "cycle")
            return "unknown key \"" + key + "\"";
    // "cycle" is checked first and must stand alone: {"cycle":10,"state":"ON"} is refused.
    if (cycle != object.end()) {
        if (state != object.end() || onTime != object.end())
            return std::string("\"cycle\" goes alone");
        return TimedCommand(RemoteCommand::Kind::Cycle, *cycle, "cycle");
    }
    // A missing state, one that is not a string and an unknown word all end in the same error.
    const std::optional<SwitchCommand> word = state != object.end() && state->is_string()
                                                  ? CommandOfWord(state->get<std::string>())
                                                  : std::nullopt;
    if (!word)
        return std::string("\"state\" is not ON, OFF or TOGGLE");
    // A timed action needs ON: {"state":"OFF","on_time":5} is refused.
    if (onTime != object.end())
        return *word == SwitchCommand::On
                   ? TimedCommand(RemoteCommand::Kind::OnFor, *onTime, "on_time")
                   : std::string("\"on_time\" goes only with \"state\":\"ON\"");
    RemoteCommand command;
    command.Command = *word;
    return command;
}

} // namespace

std::variant<RemoteCommand, std::string> ParseRemoteCommand(const std::string& payload) {
    RemoteCommand command;
    // Plain words must be the whole payload: "ON\n" does not match here, reaches the JSON check
    // and is refused for not starting with "{".
    if (const std::optional<SwitchCommand> word = CommandOfWord(payload)) {
        command.Command = *word;
        return command;
    }
    if (payload == "PRESS") {
        command.Action = RemoteCommand::Kind::Press;
        return command;
    }
    // Whitespace may come before the "{"; an empty or blank payload gives npos and is refused
    // before any parsing.
    const size_t start = payload.find_first_not_of(" \t\r\n");
    if (start == std::string::npos || payload[start] != '{')
        return std::string("only ON, OFF, TOGGLE, PRESS and a JSON object are accepted");
    // No exceptions: malformed JSON, or text after the object, gives a discarded value that fails
    // the object check.
    const Json object = Json::parse(payload, nullptr, false);
    if (!object.is_object())
        return std::string("not well-formed JSON");
    return ParseJsonCommand(object);
}

std::string RemoteCommandText(const RemoteCommand& command) {
    // Switch actions are named by their word; timed ones show their time, e.g. "cycle of 10 s".
    switch (command.Action) {
    case RemoteCommand::Kind::Switch:
        return command.Command == SwitchCommand::On    ? "ON"
               : command.Command == SwitchCommand::Off ? "OFF"
                                                       : "TOGGLE";
    case RemoteCommand::Kind::OnFor:
        return "on for " + std::to_string(command.Time.count()) + " s";
    case RemoteCommand::Kind::Cycle:
        return "cycle of " + std::to_string(command.Time.count()) + " s";
    case RemoteCommand::Kind::Press:
        break;
    }
    // Press leaves the switch by break and is named here, as is any Action outside the four kinds.
    return "PRESS";
}

} // namespace pellora

// SPDX-License-Identifier: GPL-3.0-or-later
// The payloads of a command topic: the words of Home Assistant's switch and button, and the
// JSON of timed actions with their bounds; everything else is refused with its reason.
#include "mqtt/remote_command.h"

#include <gtest/gtest.h>

namespace pellora {

namespace {

using namespace std::chrono_literals;
using Kind = RemoteCommand::Kind;

// Each row must parse. The test then compares the kind, the time and the text that
// RemoteCommandText gives back. For example, {"cycle":86400} yields Kind::Cycle with 86400 s, the
// top of the accepted range, shown as "cycle of 86400 s". Leading spaces and either key order are
// accepted in JSON.
TEST(RemoteCommandTest, PayloadsAndWhatTheyAsk) {
    const struct {
        std::string payload;
        Kind action;
        // Compared only for Kind::Switch rows, so the On in the Press, OnFor and Cycle rows checks
        // nothing.
        SwitchCommand command;
        // Zero for the bare words and for state-only JSON, and compared in every row.
        std::chrono::seconds time;
        std::string text;
    } cases[] = {
        {"ON", Kind::Switch, SwitchCommand::On, 0s, "ON"},
        {"OFF", Kind::Switch, SwitchCommand::Off, 0s, "OFF"},
        {"TOGGLE", Kind::Switch, SwitchCommand::Toggle, 0s, "TOGGLE"},
        {"PRESS", Kind::Press, SwitchCommand::On, 0s, "PRESS"},
        {R"({"state":"OFF"})", Kind::Switch, SwitchCommand::Off, 0s, "OFF"},
        {R"({"state":"TOGGLE"})", Kind::Switch, SwitchCommand::Toggle, 0s, "TOGGLE"},
        {R"({"state":"ON","on_time":300})", Kind::OnFor, SwitchCommand::On, 300s, "on for 300 s"},
        {R"( {"on_time":1, "state":"ON"} )", Kind::OnFor, SwitchCommand::On, 1s, "on for 1 s"},
        {R"({"cycle":86400})", Kind::Cycle, SwitchCommand::On, 86400s, "cycle of 86400 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const auto parsed = ParseRemoteCommand(c.payload);
        // A refusal holds its reason, which is printed here. ASSERT returns from the whole test,
        // so std::get<RemoteCommand> is never reached on a refusal.
        ASSERT_TRUE(std::holds_alternative<RemoteCommand>(parsed)) << std::get<std::string>(parsed);
        const RemoteCommand& command = std::get<RemoteCommand>(parsed);
        EXPECT_EQ(command.Action, c.action);
        if (c.action == Kind::Switch)
            EXPECT_EQ(command.Command, c.command);
        EXPECT_EQ(command.Time, c.time);
        EXPECT_EQ(RemoteCommandText(command), c.text);
    }
}

// Each payload must be refused with exactly this reason. The rows fix the order of checks: bare
// words are exact and case-sensitive ("on", "ON ", empty), and syntax errors come before key
// checks. A missing or non-string state is reported before any on_time problem, and cycle's
// pairing before its range.
TEST(RemoteCommandTest, WhatIsNoCommandIsRefusedWithItsReason) {
    // A top-level array such as [1] gets this reason, not the JSON one.
    const std::string words = "only ON, OFF, TOGGLE, PRESS and a JSON object are accepted";
    const std::string badState = "\"state\" is not ON, OFF or TOGGLE";
    const struct {
        std::string payload, why;
    } cases[] = {
        {"on", words},
        {"", words},
        {"ON ", words},
        {"[1]", words},
        {"{", "not well-formed JSON"},
        {R"({"state":"ON",})", "not well-formed JSON"},
        {R"({"cycle":5}{})", "not well-formed JSON"},
        {"{}", badState},
        {R"({"state":"on"})", badState},
        {R"({"state":1})", badState},
        {R"({"state":"ON","brightness":3})", "unknown key \"brightness\""},
        {R"({"state":"OFF","on_time":5})", "\"on_time\" goes only with \"state\":\"ON\""},
        {R"({"on_time":5})", badState},
        {R"({"cycle":5,"state":"ON"})", "\"cycle\" goes alone"},
        {R"({"state":"ON","on_time":0})",
         "\"on_time\" is not a whole number of seconds from 1 to 86400"},
        {R"({"state":"ON","on_time":86401})",
         "\"on_time\" is not a whole number of seconds from 1 to 86400"},
        {R"({"state":"ON","on_time":1.5})",
         "\"on_time\" is not a whole number of seconds from 1 to 86400"},
        {R"({"state":"ON","on_time":"5"})",
         "\"on_time\" is not a whole number of seconds from 1 to 86400"},
        {R"({"cycle":-5})", "\"cycle\" is not a whole number of seconds from 1 to 86400"},
        {R"({"cycle":18446744073709551615})",
         "\"cycle\" is not a whole number of seconds from 1 to 86400"},
        {R"({"cycle":1e3})", "\"cycle\" is not a whole number of seconds from 1 to 86400"},
    };
    // Fractions, strings, negatives, 18446744073709551615 and exponent forms all fail the
    // whole-number check, so 1e3 is refused although 1000 lies within range.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const auto parsed = ParseRemoteCommand(c.payload);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
        EXPECT_EQ(std::get<std::string>(parsed), c.why);
    }
}

} // namespace

} // namespace pellora

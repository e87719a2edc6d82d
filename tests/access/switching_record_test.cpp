// SPDX-License-Identifier: GPL-3.0-or-later
// The account of a switching: the cause in words, the journal's fields and priority, and the
// line in the log where stderr is not the journal (as in these tests: no JOURNAL_STREAM).
#include "access/switching_record.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

namespace pellora {

namespace {

using Kind = SwitchingCause::Kind;

// This turns a record's journal fields into a map and fails the test when a name appears twice.
// Without the check, emplace would quietly keep only the first value.
std::map<std::string, std::string> FieldMap(const SwitchingRecord& record) {
    std::map<std::string, std::string> fields;
    for (const JournalField& field : SwitchingFields(record))
        EXPECT_TRUE(fields.emplace(field.Name, field.Value).second) << field.Name << " twice";
    return fields;
}

TEST(SwitchingRecordTest, EachCauseHasItsNameWordsFieldsAndPriority) {
    // Each cause is given with its name, words, extra fields and priority. The name is both what
    // CauseName returns and the value of PELLORA_CAUSE. A process id of 0 adds no
    // PELLORA_CALLER_PID field, and an empty command adds no PELLORA_CALLER_COMMAND field; the
    // words change to match. BrokerLost is the only cause at Warning, and every other cause is at
    // Notice.
    const struct {
        SwitchingCause cause;
        const char* name;
        std::string text;
        std::map<std::string, std::string> extraFields;
        LogLevel level;
    } cases[] = {
        {SwitchingCause::Of(Kind::Person), "person", "a person in the tray", {}, LogLevel::Notice},
        {SwitchingCause::OfBusCaller(4711, "PLW"),
         "session-bus",
         "PLW (process 4711) through the session bus",
         {{"PELLORA_CALLER_PID", "4711"}, {"PELLORA_CALLER_COMMAND", "PLW"}},
         LogLevel::Notice},
        // A name the system did not tell, or a caller whose process the bus did not name.
        {SwitchingCause::OfBusCaller(42, ""),
         "session-bus",
         "process 42 through the session bus",
         {{"PELLORA_CALLER_PID", "42"}},
         LogLevel::Notice},
        {SwitchingCause::OfBusCaller(0, ""),
         "session-bus",
         "a program the system does not name through the session bus",
         {},
         LogLevel::Notice},
        // A command name is the process's own bytes: escaped in words, as it is in the field.
        {SwitchingCause::OfBusCaller(7, "a\nb"),
         "session-bus",
         "a\\x0ab (process 7) through the session bus",
         {{"PELLORA_CALLER_PID", "7"}, {"PELLORA_CALLER_COMMAND", "a\nb"}},
         LogLevel::Notice},
        {SwitchingCause::OfMqttCommand("pellora/node1/KV000001/set"),
         "mqtt",
         "an MQTT command on pellora/node1/KV000001/set",
         {{"PELLORA_TOPIC", "pellora/node1/KV000001/set"}},
         LogLevel::Notice},
        {SwitchingCause::Of(Kind::StartState),
         "start-state",
         "the start state",
         {},
         LogLevel::Notice},
        {SwitchingCause::Of(Kind::EndState), "end-state", "the end state", {}, LogLevel::Notice},
        {SwitchingCause::Of(Kind::Reclaim),
         "reclaim",
         "the start state, as the owner took back a lent switch",
         {},
         LogLevel::Notice},
        {SwitchingCause::Of(Kind::Cycle), "cycle", "a power cycle", {}, LogLevel::Notice},
        {SwitchingCause::Of(Kind::TimedOn),
         "timed-on",
         "the end of a timed on",
         {},
         LogLevel::Notice},
        {SwitchingCause::Of(Kind::BrokerLost),
         "broker-lost",
         "the state for a lost broker",
         {},
         LogLevel::Warning},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(CauseName(c.cause.What), c.name);
        EXPECT_EQ(CauseText(c.cause), c.text) << c.name;
        EXPECT_EQ(SwitchingLevel(c.cause), c.level) << c.name;
        // These three fields are in every record, whatever the cause. State false is written as
        // "off".
        std::map<std::string, std::string> expected = {
            {"PELLORA_SERIAL", "KV000001"}, {"PELLORA_STATE", "off"}, {"PELLORA_CAUSE", c.name}};
        expected.insert(c.extraFields.begin(), c.extraFields.end());
        // The record is built as serial, state, cause, and the journal fields must be exactly the
        // three common ones plus the cause's extras.
        EXPECT_EQ(FieldMap({"KV000001", false, c.cause}), expected) << c.text;
    }
}

TEST(SwitchingRecordTest, ThisProgramIsTheRunningProcess) {
    // OfThisProgram takes the running process's id. Its words are program_invocation_short_name,
    // the glibc short form of argv[0], followed by that id.
    const SwitchingCause cause = SwitchingCause::OfThisProgram();
    EXPECT_STREQ(CauseName(cause.What), "program");
    EXPECT_EQ(cause.CallerProcess, getpid());
    EXPECT_EQ(CauseText(cause), std::string(program_invocation_short_name) + " (process " +
                                    std::to_string(getpid()) + ")");
}

TEST(SwitchingRecordTest, TheMessageNamesTheSwitchTheStateAndTheCause) {
    // A serial number of 126 bytes with a control byte: escaped and shortened in words, whole
    // in its field, where journalctl matches it.
    const std::string serialNumber = "KV\x01" + std::string(123, '7');
    // The serial is 2 + 1 + 123 = 126 bytes. The message keeps its first 40 source bytes (KV, the
    // control byte, 37 sevens), escapes the control byte as \x01 and adds "...".
    const SwitchingRecord record{serialNumber, true, SwitchingCause::Of(Kind::Person)};
    EXPECT_EQ(SwitchingMessage(record),
              "switch KV\\x01" + std::string(37, '7') + "... switched on by a person in the tray");
    // The journal field carries all 126 bytes, unescaped and uncut.
    EXPECT_EQ(FieldMap(record).at("PELLORA_SERIAL"), serialNumber);
    EXPECT_EQ(FieldMap(record).at("PELLORA_STATE"), "on");
}

TEST(SwitchingRecordTest, WithoutTheJournalOnStderrTheOwnersLineGoesToTheLogAndPlwsNowhere) {
    // With JOURNAL_STREAM unset, RecordSwitching cannot take stderr for the journal, so the
    // fallback path is what is tested here.
    ASSERT_EQ(std::getenv("JOURNAL_STREAM"), nullptr);
    const SwitchingRecord record{"KV000001", false, SwitchingCause::Of(Kind::BrokerLost)};
    testing::internal::CaptureStderr();
    // JournalOrStderr falls back to one line on stderr, headed with the program's short name.
    RecordSwitching(record, RecordOutput::JournalOrStderr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(program_invocation_short_name) +
                  ": switch KV000001 switched off by the state for a lost broker\n");
    testing::internal::CaptureStderr();
    // JournalOnly writes nothing to stderr when the journal is not there.
    RecordSwitching(record, RecordOutput::JournalOnly);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace

} // namespace pellora

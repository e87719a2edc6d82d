// SPDX-License-Identifier: GPL-3.0-or-later
#include "access/switching_record.h"

#include "common/ascii.h"

#include <unistd.h>

#include <cerrno>

namespace pellora {

SwitchingCause SwitchingCause::OfThisProgram() {
    // The values follow the member order What, CallerProcess, CallerCommand, Topic. The command is
    // glibc's short invocation name, and Topic stays empty.
    return {Kind::ThisProgram, getpid(), program_invocation_short_name, {}};
}

SwitchingCause SwitchingCause::OfBusCaller(pid_t process, std::string command) {
    return {Kind::BusCaller, process, std::move(command), {}};
}

SwitchingCause SwitchingCause::OfMqttCommand(std::string topic) {
    // Process 0 stands for no caller, so SwitchingFields leaves out PELLORA_CALLER_PID and an MQTT
    // cause carries only its topic.
    return {Kind::MqttCommand, 0, {}, std::move(topic)};
}

const char* CauseName(SwitchingCause::Kind what) {
    using Kind = SwitchingCause::Kind;
    // Every enumerator returns from inside the switch. The text after it is reached only by a
    // value outside the enumerators, such as one cast from a number.
    switch (what) {
    case Kind::Person:
        return "person";
    case Kind::ThisProgram:
        return "program";
    case Kind::BusCaller:
        return "session-bus";
    case Kind::MqttCommand:
        return "mqtt";
    case Kind::StartState:
        return "start-state";
    case Kind::EndState:
        return "end-state";
    case Kind::Reclaim:
        return "reclaim";
    case Kind::Cycle:
        return "cycle";
    case Kind::TimedOn:
        return "timed-on";
    case Kind::BrokerLost:
        return "broker-lost";
    }
    return "unknown";
}

namespace {

// "PLW (process 4711)"; a process whose name the system did not tell is "process 4711".
std::string ProcessText(const SwitchingCause& cause) {
    // A pid of zero or below gives this fixed text, never "process 0", and any command name is
    // then left out.
    if (cause.CallerProcess <= 0)
        return "a program the system does not name";
    const std::string process = "process " + std::to_string(cause.CallerProcess);
    // The command goes through Printable, but the number does not need to. Pid 4711 with command
    // PLW gives "PLW (process 4711)".
    return cause.CallerCommand.empty() ? process
                                       : Printable(cause.CallerCommand) + " (" + process + ")";
}

} // namespace

std::string CauseText(const SwitchingCause& cause) {
    using Kind = SwitchingCause::Kind;
    switch (cause.What) {
    case Kind::Person:
        return "a person in the tray";
    case Kind::ThisProgram:
        return ProcessText(cause);
    case Kind::BusCaller:
        return ProcessText(cause) + " through the session bus";
    case Kind::MqttCommand:
        return "an MQTT command on " + Printable(cause.Topic);
    case Kind::StartState:
        return "the start state";
    case Kind::EndState:
        return "the end state";
    case Kind::Reclaim:
        return "the start state, as the owner took back a lent switch";
    case Kind::Cycle:
        return "a power cycle";
    case Kind::TimedOn:
        return "the end of a timed on";
    case Kind::BrokerLost:
        return "the state for a lost broker";
    }
    return "an unknown cause";
}

std::string SwitchingMessage(const SwitchingRecord& record) {
    // Serial KV000001, On true and a Person cause give "switch KV000001 switched on by a person in
    // the tray".
    return "switch " + Printable(record.SerialNumber) + " switched " + (record.On ? "on" : "off") +
           " by " + CauseText(record.Cause);
}

LogLevel SwitchingLevel(const SwitchingCause& cause) {
    // Only BrokerLost raises the level; every other kind, Person included, is a notice.
    return cause.What == SwitchingCause::Kind::BrokerLost ? LogLevel::Warning : LogLevel::Notice;
}

std::vector<JournalField> SwitchingFields(const SwitchingRecord& record) {
    const SwitchingCause& cause = record.Cause;
    // The values as they are, so that a match on one finds them; only MESSAGE is escaped.
    std::vector<JournalField> fields = {{"PELLORA_SERIAL", record.SerialNumber},
                                        {"PELLORA_STATE", record.On ? "on" : "off"},
                                        {"PELLORA_CAUSE", CauseName(cause.What)}};
    // Each optional field is added only when the cause carries it. A pid of 0 or an empty string
    // leaves that field out, so a Person cause yields just the three fixed fields.
    if (cause.CallerProcess > 0)
        fields.push_back({"PELLORA_CALLER_PID", std::to_string(cause.CallerProcess)});
    if (!cause.CallerCommand.empty())
        fields.push_back({"PELLORA_CALLER_COMMAND", cause.CallerCommand});
    if (!cause.Topic.empty())
        fields.push_back({"PELLORA_TOPIC", cause.Topic});
    return fields;
}

void RecordSwitching(const SwitchingRecord& record, RecordOutput output) {
    const LogLevel level = SwitchingLevel(record.Cause);
    const std::string message = SwitchingMessage(record);
    // A journal that did not take the entry still leaves the line in the log.
    if ((output == RecordOutput::JournalOnly || StderrIsJournal()) &&
        (SendToJournal(level, message, SwitchingFields(record)) ||
         output == RecordOutput::JournalOnly))
        return;
    // There are two ways to reach this line. With JournalOrStderr and stderr not the journal, the
    // journal is skipped. With JournalOrStderr and stderr the journal, the send to the journal
    // failed. JournalOnly always returns above, whether or not the journal took the entry.
    Log(level, message);
}

} // namespace pellora

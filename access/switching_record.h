// SPDX-License-Identifier: GPL-3.0-or-later
// The account of every switching: which switch, the state it took and why. An owner records a
// switching once the switch confirmed it, with the cause its command carried in; the record is
// a journal entry with fields named PELLORA_* ("journalctl PELLORA_SERIAL=KV000001" tells why
// it switched), or a line of the program's log where stderr is not the journal.
#pragma once

#include "platform/journal.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace pellora {

struct SwitchingCause {
    enum class Kind {
        Person,      // a click or a menu entry in the tray
        ThisProgram, // the program that holds the switch itself (PLW without an owner)
        BusCaller,   // a program through the owner's session-bus service
        MqttCommand, // a message on the bridge's command topic
        StartState,  // the owner took the switch
        EndState,    // the owner let it go
        Reclaim,     // the start state, as the owner took back a lent switch
        Cycle,       // a power cycle's second switching
        TimedOn,     // a timed on's switching off
        BrokerLost,  // the bridge's state for a switch while the broker is gone
    };
    Kind What = Kind::Person;
    // The program's process and command name, of ThisProgram and BusCaller.
    pid_t CallerProcess = 0;
    std::string CallerCommand; // empty when the system does not tell it
    std::string Topic;         // of MqttCommand

    static SwitchingCause Of(Kind what) { return {what, 0, {}, {}}; }
    static SwitchingCause OfThisProgram();
    static SwitchingCause OfBusCaller(pid_t process, std::string command);
    static SwitchingCause OfMqttCommand(std::string topic);
};

// The cause's name as the journal field and the MQTT attribute carry it: "person", "program",
// "session-bus", "mqtt", "start-state", "end-state", "reclaim", "cycle", "timed-on",
// "broker-lost".
const char* CauseName(SwitchingCause::Kind what);
// The cause in words, printable: "a person in the tray", "PLW (process 4711)".
std::string CauseText(const SwitchingCause& cause);

struct SwitchingRecord {
    std::string SerialNumber;
    bool On = false;
    SwitchingCause Cause;
};

// "switch KV000001 switched on by a person in the tray"
std::string SwitchingMessage(const SwitchingRecord& record);
// Notice; a warning for a switching the lost broker made.
LogLevel SwitchingLevel(const SwitchingCause& cause);
// PELLORA_SERIAL, PELLORA_STATE ("on", "off"), PELLORA_CAUSE (CauseName), and as the cause
// has them PELLORA_CALLER_PID, PELLORA_CALLER_COMMAND, PELLORA_TOPIC.
std::vector<JournalField> SwitchingFields(const SwitchingRecord& record);

enum class RecordOutput {
    JournalOrStderr, // the journal while stderr is the journal, else a line of the log
    JournalOnly,     // the journal when there is one; never a line (PLW's output is its own)
};
void RecordSwitching(const SwitchingRecord& record, RecordOutput output);

} // namespace pellora

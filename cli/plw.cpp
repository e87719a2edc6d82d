// SPDX-License-Identifier: GPL-3.0-or-later
// PLW: lists the installed and the available switches, and turns one switch on or off, power
// cycles it or turns it on for a time, or reports its state. The result is printed and
// returned as the exit code.
#include "access/held_switch.h"
#include "access/switch_access.h"
#include "common/ascii.h"
#include "common/product_info.h"
#include "common/text_encoding.h"
#include "devlib/installed_switches.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora {

namespace {

const std::string ToolTitle = "Pellora Command Line Tool";
const std::string ToolVersion = ShortVersion;
const std::string ToolCopyright = std::string(MakerCopyright) + ", " + MakerHomepage;

bool ShowHelp = false;
bool ListInstalled = false;
bool ListAvailable = false;
int Action = -1; // -1 none, 0 turn off, 1 turn on, 2 query, 3 power cycle, 4 turn on for a time
std::string WantedSerialNumber;
// The off time of a power cycle, the on time of a timed on.
std::optional<std::string> TimeValue;
int TimedSeconds = 5;

const char* const ErrorTexts[] = {
    nullptr,
    "Error: No serial number of switch defined!\n",
    "Error: Invalid value for parameter!\n",
    "Error: Switch not installed or not available!\n",
};

// Texts are written as bytes, never as a format.
void Print(const std::string& text) {
    fwrite(text.data(), 1, text.size(), stdout);
}

// Lead bytes of well-formed UTF-8 with the range of the byte after them; the other bytes
// that follow lie in 0x80 to 0xBF.
struct Utf8Lead {
    unsigned char first, last;
    size_t length;
    unsigned char low, high;
};
const Utf8Lead Utf8Leads[] = {
    {0xc2, 0xc2, 2, 0xa0, 0xbf}, // U+0080 to U+009F are the C1 controls
    {0xc3, 0xdf, 2, 0x80, 0xbf}, {0xe0, 0xe0, 3, 0xa0, 0xbf}, {0xe1, 0xec, 3, 0x80, 0xbf},
    {0xed, 0xed, 3, 0x80, 0x9f}, {0xee, 0xef, 3, 0x80, 0xbf}, {0xf0, 0xf0, 4, 0x90, 0xbf},
    {0xf1, 0xf3, 4, 0x80, 0xbf}, {0xf4, 0xf4, 4, 0x80, 0x8f},
};

// The length of the character at text[i] when it prints as itself; 0 for a control (C0, DEL,
// C1) and for a byte that is not part of well-formed UTF-8.
size_t PrintableLength(std::string_view text, size_t i) {
    const auto byte = [text](size_t k) {
        return k < text.size() ? static_cast<unsigned char>(text[k]) : 0;
    };
    const unsigned char lead = byte(i);
    if (lead >= 0x20 && lead < 0x7f)
        return 1;
    for (const Utf8Lead& form : Utf8Leads) {
        if (lead < form.first || lead > form.last)
            continue;
        if (byte(i + 1) < form.low || byte(i + 1) > form.high)
            return 0;
        for (size_t k = 2; k < form.length; ++k)
            if (byte(i + k) < 0x80 || byte(i + k) > 0xbf)
                return 0;
        return form.length;
    }
    return 0;
}

// A text from a device or a record as it is printed: each control becomes \xHH with its code,
// and so does each byte that is not UTF-8 (a terminal in an 8-bit locale takes 0x80 to 0x9F
// for C1 controls), so that no device can steer the terminal and scripts read the same text
// wherever it goes. A backslash is doubled where it would read as the start of an escape;
// all else prints as it is.
std::string PrintableText(std::string_view text) {
    std::string printable;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\\') {
            const bool escapeFollows =
                i + 1 < text.size() &&
                (text[i + 1] == 'x' || text[i + 1] == '\\' || PrintableLength(text, i + 1) == 0);
            printable += escapeFollows ? "\\\\" : "\\";
            ++i;
        } else if (const size_t length = PrintableLength(text, i); length > 0) {
            printable.append(text.substr(i, length));
            i += length;
        } else {
            const bool c1 = static_cast<unsigned char>(text[i]) == 0xc2 && i + 1 < text.size() &&
                            (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80;
            printable += HexEscape(static_cast<unsigned char>(text[c1 ? i + 1 : i]));
            i += c1 ? 2 : 1;
        }
    }
    return printable;
}

// A line of the installed list. One that would read as a line of PLW's own (a header, the
// "none" of an empty list, an error) has its first character escaped, so no record can pass
// for one.
std::string InstalledEntry(const std::string& serialNumber) {
    const std::string entry = PrintableText(serialNumber);
    bool ownLine = false;
    for (const char* line : {"Installed switches:", "Available switches:", "none"})
        ownLine = ownLine || entry == line;
    for (const char* error : ErrorTexts)
        ownLine = ownLine || (error != nullptr && entry + "\n" == error);
    return ownLine ? HexEscape(static_cast<unsigned char>(entry[0])) + entry.substr(1) : entry;
}

// Options compare in ASCII upper case, so their meaning does not depend on the user's locale.
int ParseParameters(int argc, char** argv) {
    int result = 0;
    if (argc <= 1)
        ShowHelp = true;
    for (int i = 1; i < argc; ++i) {
        const std::string parameter = argv[i];
        if (parameter.size() == 2) {
            const std::string option = Uppered(parameter);
            if (option == "/H" || option == "/?")
                ShowHelp = true;
            else if (option == "/L")
                ListInstalled = true;
            else if (option == "/A")
                ListAvailable = true;
        } else if (parameter.size() > 3) {
            const std::string name = Uppered(parameter.substr(0, 2));
            const std::string value = parameter.substr(3, 8);
            if (name == "/N") {
                WantedSerialNumber = value;
            } else if (name == "/S") {
                const std::string state = Uppered(value);
                if (state == "OFF") {
                    Action = 0;
                } else if (state == "ON") {
                    Action = 1;
                } else if (state == "QUERY") {
                    Action = 2;
                } else if (state == "CYCLE") {
                    Action = 3;
                } else if (state == "ONFOR") {
                    Action = 4;
                } else {
                    result = 2;
                    Action = -1;
                }
            } else if (name == "/T") {
                TimeValue = parameter.substr(3);
            }
        }
    }
    // The time counts only for the actions that take one; elsewhere /T is ignored as before.
    if ((Action == 3 || Action == 4) && TimeValue) {
        const std::string& value = *TimeValue;
        const bool digits = !value.empty() && value.size() <= 9 &&
                            value.find_first_not_of("0123456789") == std::string::npos;
        const long seconds = digits ? std::stol(value) : 0;
        if (seconds < 1 || seconds > LongestTimedActionTime.count() / 1000) {
            result = 2;
            Action = -1;
        }
        TimedSeconds = static_cast<int>(seconds);
    }
    if (!WantedSerialNumber.empty() && Action < 0)
        Action = 2;
    if (WantedSerialNumber.empty() && Action >= 0)
        result = 1;
    return result;
}

void ListInstalledSwitches(const std::vector<std::string>& installed) {
    Print("\nInstalled switches:\n");
    for (const std::string& serialNumber : installed)
        Print(InstalledEntry(serialNumber) + "\n");
    if (installed.empty())
        Print("none\n");
    Print("\n");
}

// A switch that the tray application holds is listed through it, in the same place.
void ListAvailableSwitches(const std::vector<std::string>& installed) {
    Print("\nAvailable switches:\n");
    if (installed.empty())
        Print("none\n");
    for (const std::string& serialNumber : installed) {
        const SwitchResult<std::unique_ptr<SwitchAccess>> access = OpenSwitch(serialNumber);
        if (access)
            Print("[" + PrintableText(serialNumber) +
                  "]: " + PrintableText(access.Value()->GetSwitchName()) + "\n");
    }
    Print("\n");
}

// The name a line about a switch starts with.
void PrintSwitchName(const std::string& serialNumber, const std::string& name) {
    Print(name.empty() ? "Switch with serial number " + PrintableText(serialNumber)
                       : PrintableText(name));
}

void PrintFailure(const std::string& serialNumber) {
    Print("Changing switch with serial number " + PrintableText(serialNumber) + " failed!");
}

void PrintNote(const std::string& note) {
    fputs(("PLW: " + note + "\n").c_str(), stderr);
}

void PrintSupersededNote(const std::string& serialNumber) {
    PrintNote("switch " + PrintableText(serialNumber) +
              " was not changed: a later command took the place of this one");
}

// Opens the switch, sets it to newState (or reads its state when there is none) and prints
// the outcome; ChangeSwitch and QuerySwitch differ only in that.
bool UseSwitch(const std::string& serialNumber, std::optional<bool> newState) {
    std::string name;
    bool done = false;
    bool state = false;
    bool superseded = false;
    const SwitchResult<std::unique_ptr<SwitchAccess>> opened = OpenSwitch(serialNumber);
    if (opened) {
        SwitchAccess* access = opened.Value().get();
        bool answered;
        if (newState) {
            const CommandOutcome outcome = access->SetState(*newState);
            answered = outcome == CommandOutcome::Done;
            superseded = outcome == CommandOutcome::Superseded;
            state = *newState;
        } else {
            answered = access->GetState(state);
        }
        // Directly, as always, a request that got no answer is not examined; the tray
        // application reports one, and that is a failure.
        done = answered || !access->ThroughOwner();
        if (done)
            name = access->GetSwitchName();
    }

    if (!done) {
        PrintFailure(serialNumber);
        if (!opened && opened.Error() == SwitchError::HeldElsewhere)
            PrintNote("switch " + PrintableText(serialNumber) + " is held by another program");
        if (superseded)
            PrintSupersededNote(serialNumber);
        return false;
    }
    PrintSwitchName(serialNumber, name);
    Print(std::string(newState ? " turned " : " is turned ") + (state ? "on\n" : "off\n"));
    return true;
}

// Whole seconds as a count, any other time with its milliseconds.
std::string SecondsText(std::chrono::milliseconds time) {
    const auto whole = time.count() / 1000;
    std::string text = std::to_string(whole);
    if (time.count() % 1000 != 0) {
        const std::string fraction = std::to_string(1000 + time.count() % 1000).substr(1);
        text += "." + fraction.substr(0, fraction.find_last_not_of('0') + 1);
    }
    return text + (time == std::chrono::seconds(1) ? " second" : " seconds");
}

// The signals that end PLW, held back while it holds a switch and read from a descriptor while
// it waits; nothing interrupts a request.
class EndSignals {
public:
    EndSignals() {
        sigemptyset(&Set);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&Set, signal);
        sigprocmask(SIG_BLOCK, &Set, &Before);
        Descriptor = signalfd(-1, &Set, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    ~EndSignals() {
        if (Descriptor >= 0)
            close(Descriptor);
        sigprocmask(SIG_SETMASK, &Before, nullptr);
    }
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // Waits until timeoutMs passed (-1: none) or a signal came; the signal, else 0.
    int Wait(int timeoutMs) {
        pollfd watched{Descriptor, POLLIN, 0};
        if (poll(&watched, 1, timeoutMs) <= 0)
            return 0;
        signalfd_siginfo info{};
        return read(Descriptor, &info, sizeof info) == sizeof info
                   ? static_cast<int>(info.ssi_signo)
                   : 0;
    }
    // Ends PLW as the signal would have, once it has let go of the switch.
    [[noreturn]] void EndBy(int signal) {
        fflush(stdout);
        ::signal(signal, SIG_DFL);
        sigprocmask(SIG_SETMASK, &Before, nullptr);
        raise(signal);
        _exit(128 + signal);
    }

private:
    sigset_t Set{};
    sigset_t Before{};
    int Descriptor = -1;
};

// The line for a finished timed action, and the note when its time was raised.
void PrintTimedActionDone(const std::string& serialNumber, const std::string& name,
                          HeldSwitch::TimedAction action, std::chrono::milliseconds asked,
                          std::chrono::milliseconds carriedOut) {
    PrintSwitchName(serialNumber, name);
    Print(action == HeldSwitch::TimedAction::Cycle
              ? " power cycled\n"
              : " turned on for " + SecondsText(carriedOut) + "\n");
    if (carriedOut > asked)
        PrintNote("the time was raised to the switch's minimum interval, " +
                  SecondsText(carriedOut));
}

// A timed action of a switch the tray application holds: the tray carries it out whatever
// becomes of PLW, which waits for its answer.
bool RunTimedActionAtOwner(SwitchAccess& owned, const std::string& serialNumber,
                           HeldSwitch::TimedAction action, std::chrono::milliseconds time) {
    const TimedOutcome outcome = RunTimedAtOwner(serialNumber, action, time);
    if (outcome.Outcome != CommandOutcome::Done) {
        PrintFailure(serialNumber);
        if (outcome.Outcome == CommandOutcome::Superseded)
            PrintSupersededNote(serialNumber);
        return false;
    }
    PrintTimedActionDone(serialNumber, owned.GetSwitchName(), action, time, outcome.Time);
    return true;
}

// A power cycle or a timed on, through the tray application when it holds the switch, else
// carried out by an owner core of PLW's own while PLW waits for the second switching. Ended by
// a signal meanwhile, PLW makes that switching at once (a cycle ends on), lets go of the switch
// and ends by the signal.
bool RunTimedAction(const std::string& serialNumber, HeldSwitch::TimedAction action,
                    std::chrono::milliseconds time) {
    using Clock = HeldSwitch::Clock;
    if (const std::unique_ptr<SwitchAccess> owned = SwitchOfOwner(serialNumber))
        return RunTimedActionAtOwner(*owned, serialNumber, action, time);
    EndSignals signals;
    std::string whyNotHeld;
    HeldSwitch held(serialNumber, SwitchSettings{},
                    {nullptr,
                     [&whyNotHeld](HeldSwitch::Reach reach, const std::string& why) {
                         if (reach == HeldSwitch::Reach::NotHeld)
                             whyNotHeld = why;
                     },
                     nullptr});
    if (!held.Hold(Clock::now())) {
        PrintFailure(serialNumber);
        if (whyNotHeld == SwitchErrorText(SwitchError::HeldElsewhere))
            PrintNote("switch " + PrintableText(serialNumber) + " is held by another program");
        return false;
    }
    std::optional<HeldSwitch::Outcome> outcome;
    const HeldSwitch::TimedResult started = held.StartTimed(
        action, time, [&outcome](HeldSwitch::Outcome each) { outcome = each; }, Clock::now());
    if (started.Result == HeldSwitch::Outcome::Failed)
        outcome = started.Result;
    while (!outcome) {
        const std::optional<Clock::time_point> deadline = held.Deadline();
        if (const int signal =
                signals.Wait(deadline ? MillisecondsUntil(*deadline, Clock::now()) : -1)) {
            held.Release();
            PrintNote("ended by a signal; switch " + PrintableText(serialNumber) + " turned " +
                      (action == HeldSwitch::TimedAction::Cycle ? "back on" : "off"));
            signals.EndBy(signal);
        }
        held.Tick(Clock::now());
    }
    if (*outcome != HeldSwitch::Outcome::Done) {
        PrintFailure(serialNumber);
        return false;
    }
    const std::string name = Windows1252ToUtf8(held.StoredName());
    held.Release();
    PrintTimedActionDone(serialNumber, name, action, time, started.Time);
    return true;
}

bool ChangeSwitch(const std::string& serialNumber, bool on) {
    return UseSwitch(serialNumber, on);
}

bool QuerySwitch(const std::string& serialNumber) {
    return UseSwitch(serialNumber, std::nullopt);
}

void PrintHelp() {
    Print("\n" + ToolTitle + "\n");
    Print("Version " + ToolVersion + "\n");
    Print(ToolCopyright + "\n");
    Print("\n");
    Print("Valid command line parameters:\n");
    Print("/H /?\t\tview this help\n");
    Print("/L\t\tlist installed switches\n");
    Print("/A\t\tlist available switches\n");
    Print("/N=...\t\tdefine serial number (8 characters) of used switch\n");
    Print("/S=on\t\tturn switch on (parameter /N required)\n");
    Print("/S=off\t\tturn switch off (parameter /N required)\n");
    Print("/S=query\tquery switch state (parameter /N required)\n");
    Print("/S=cycle\tturn switch off, and on again after the time /T (parameter /N required)\n");
    Print("/S=onfor\tturn switch on, and off again after the time /T (parameter /N required)\n");
    Print("/T=...\t\tdefine time in seconds (1 to 86400, default 5)\n");
    Print("Unknown parameters will be ignored!\n");
    Print("\n");
}

} // namespace

} // namespace pellora

int main(int argc, char** argv) {
    using namespace pellora;
    int result = ParseParameters(argc, argv);
    const std::vector<std::string> installed = ReadInstalledSwitches();
    if (result == 0) {
        if (ListInstalled)
            ListInstalledSwitches(installed);
        if (ListAvailable)
            ListAvailableSwitches(installed);
        if (Action == 0 || Action == 1) {
            if (!ChangeSwitch(WantedSerialNumber, Action == 1))
                result = 3;
        }
        if (Action == 2) {
            if (!QuerySwitch(WantedSerialNumber))
                result = 3;
        }
        if (Action == 3 || Action == 4) {
            if (!RunTimedAction(WantedSerialNumber,
                                Action == 3 ? HeldSwitch::TimedAction::Cycle
                                            : HeldSwitch::TimedAction::OnFor,
                                std::chrono::seconds(TimedSeconds)))
                result = 3;
        }
    }
    if (result >= 1 && result <= 3)
        Print(std::string("\n") + ErrorTexts[result] + "\n");
    if (ShowHelp)
        PrintHelp();
    return result;
}

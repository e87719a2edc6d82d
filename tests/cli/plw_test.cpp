// SPDX-License-Identifier: GPL-3.0-or-later
// PLW as users run it: a process on the simulated bus, its stdout bytes and exit code, and
// the signals that end it.
#include "devlib/switch.h"
#include "tests/support/program_runner.h"
#include "tests/support/simulated_bus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace pellora {

using Lines = std::vector<std::string>;

namespace {

// This runs the PLW binary at PLW_PATH with the given arguments and keeps stderr apart from
// stdout. Output is then exactly PLW's stdout and Errors its stderr.
ProgramResult RunPlw(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {PLW_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, {}, 60000, StandardError::Separate);
}

// These are the exact bytes expected for /H, /? and a run with no arguments, tabs and blank lines
// included. The tests compare them whole.
const std::string Help = "\n"
                         "Pellora Command Line Tool\n"
                         "Version 1.0\n"
                         "Copyright (C) 2026 Pellora Systems, https://www.pellora.example/\n"
                         "\n"
                         "Valid command line parameters:\n"
                         "/H /?\t\tview this help\n"
                         "/L\t\tlist installed switches\n"
                         "/A\t\tlist available switches\n"
                         "/N=...\t\tdefine serial number (8 characters) of used switch\n"
                         "/S=on\t\tturn switch on (parameter /N required)\n"
                         "/S=off\t\tturn switch off (parameter /N required)\n"
                         "/S=query\tquery switch state (parameter /N required)\n"
                         "/S=cycle\tturn switch off, and on again after the time /T "
                         "(parameter /N required)\n"
                         "/S=onfor\tturn switch on, and off again after the time /T "
                         "(parameter /N required)\n"
                         "/T=...\t\tdefine time in seconds (1 to 86400, default 5)\n"
                         "Unknown parameters will be ignored!\n"
                         "\n";
// Every error text is framed by blank lines. The messages about a serial number are printed before
// it, on the same line.
const std::string NoSerialNumber = "\nError: No serial number of switch defined!\n\n";
const std::string InvalidValue = "\nError: Invalid value for parameter!\n\n";
const std::string NotAvailable = "\nError: Switch not installed or not available!\n\n";
// All four installed records are listed, KV000009 included, though no device on the bus has that
// serial.
const std::string Installed = "\nInstalled switches:\nKV000001\nKV000002\nKV000003\nKV000009\n\n";
// Only installed records whose switch opens are listed, each with its name. KV000002 (type 1) and
// KV000003 (no name) show an empty name.
const std::string Available = "\nAvailable switches:\n[KV000001]: Desk lamp\n[KV000002]: \n"
                              "[KV000003]: \n\n";

// Switches 1 to 6, a foreign device, and four installed records of which KV000009 is absent.
void BuildBus(SimulatedBus& bus) {
    // Switches get ids in the order they are added, so KV000001 is id 1, which the traffic tests
    // use.
    bus.AddSwitch({"serial=KV000001", "name=Desk lamp"});
    bus.AddSwitch({"serial=KV000002", "type=1", "on=yes"});
    bus.AddSwitch({"serial=KV000003"});
    // A lowercase serial is a separate device. "/n=kv000001" reaches it and not KV000001, so
    // serials match exactly while parameter letters do not.
    bus.AddSwitch({"serial=kv000001"});
    bus.AddSwitch({"serial=KV000005", "name=50% %s %n\\"});
    bus.AddSwitch({"serial=KV000006", "name=Caf\xE9 \x80"});
    bus.AddDevice();
    // KV000009 is installed but has no device, which gives the not-available path with exit code
    // 3.
    for (const char* serialNumber : {"KV000001", "KV000002", "KV000003", "KV000009"})
        bus.Install(serialNumber);
}

// rfind at position 0 is a prefix test: it is true only for lines that begin "usb_open ".
bool OpenedAnyDevice(const Lines& traffic) {
    for (const std::string& line : traffic)
        if (line.rfind("usb_open ", 0) == 0)
            return true;
    return false;
}

// Parameter letters are case-blind, and "=", ":" and "-" all separate a letter from its value.
// Unknown parameters such as "/Help" or "-L" print nothing. /N without /S reports the state.
// /N=KV00000123 uses its first eight characters and reaches KV000001. Whatever the order of the
// arguments, the output comes as installed list, available list, action result, then help.
TEST(PlwTest, ParametersActionsAndTexts) {
    struct Case {
        Lines Arguments;
        std::string Output;
        int ExitCode;
        // This is true when the run opened any USB device. A parameter error must be caught before
        // any device is touched.
        bool TouchesDevices;
    };
    // The exit codes are 1 for a missing serial, 2 for a bad value and 3 for a switch that is not
    // available. The missing serial is checked first: "/S=toggle /S=on" alone gives code 1, but
    // with /N it gives code 2. A later good /S does not undo an earlier bad one, and a bad /T does
    // not undo an earlier good one either. /T must be plain digits from 1 to 86400.
    const Case cases[] = {
        {{}, Help, 0, false},
        {{"/h"}, Help, 0, false},
        {{"/?"}, Help, 0, false},
        {{"/Help"}, "", 0, false},
        {{"/x", "/", "/L=", "-L"}, "", 0, false},
        {{"/N=", "/S="}, "", 0, false},
        {{"/S="}, "", 0, false},
        {{"/l"}, Installed, 0, false},
        {{"/a"}, Available, 0, true},
        {{"/s=On", "/n=kv000001"}, "Switch with serial number kv000001 turned on\n", 0, true},
        {{"/N=KV000001"}, "Desk lamp is turned off\n", 0, true},
        {{"/N=KV000002"}, "Switch with serial number KV000002 is turned on\n", 0, true},
        {{"/N=KV000003", "/S=query"},
         "Switch with serial number KV000003 is turned off\n",
         0,
         true},
        {{"/N=KV00000123", "/S=ON"}, "Desk lamp turned on\n", 0, true},
        {{"/N:KV000001", "/S-off"}, "Desk lamp turned off\n", 0, true},
        {{"/N=KV000005"}, "50% %s %n\\ is turned off\n", 0, true},
        {{"/N=KV000006"}, "Caf\xC3\xA9 \xE2\x82\xAC is turned off\n", 0, true},
        {{"/S=on"}, NoSerialNumber, 1, false},
        {{"/L", "/A", "/S=off"}, NoSerialNumber, 1, false},
        {{"/S=toggle", "/N=KV000001"}, InvalidValue, 2, false},
        {{"/S=toggle", "/S=on"}, NoSerialNumber, 1, false},
        {{"/S=toggle", "/S=on", "/N=KV000001", "/L"}, InvalidValue, 2, false},
        {{"/S=onward", "/N=KV000001", "/H"}, InvalidValue + Help, 2, false},
        {{"/N=KV000009", "/S=on"},
         "Changing switch with serial number KV000009 failed!" + NotAvailable,
         3,
         true},
        {{"/N=KV000009"},
         "Changing switch with serial number KV000009 failed!" + NotAvailable,
         3,
         true},
        {{"/N=KV000007", "/L"},
         Installed + "Changing switch with serial number KV000007 failed!" + NotAvailable,
         3,
         true},
        {{"/L", "/A", "/N=KV000001", "/S=off", "/H"},
         Installed + Available + "Desk lamp turned off\n" + Help,
         0,
         true},
        {{"/H", "/S=on", "/N=KV000001", "/A", "/L"},
         Installed + Available + "Desk lamp turned on\n" + Help,
         0,
         true},
        {{"/N=KV000001", "/S=cycle", "/T=1"}, "Desk lamp power cycled\n", 0, true},
        {{"/t=1", "/s=OnFor", "/n=KV000002"},
         "Switch with serial number KV000002 turned on for 1 second\n",
         0,
         true},
        {{"/N=KV000009", "/S=cycle", "/T=1"},
         "Changing switch with serial number KV000009 failed!" + NotAvailable,
         3,
         true},
        {{"/S=cycle", "/T=1"}, NoSerialNumber, 1, false},
        {{"/N=KV000001", "/S=cycle", "/T=0"}, InvalidValue, 2, false},
        {{"/N=KV000001", "/S=onfor", "/T=86401"}, InvalidValue, 2, false},
        {{"/N=KV000001", "/S=onfor", "/T=-1"}, InvalidValue, 2, false},
        {{"/N=KV000001", "/S=onfor", "/T=+1"}, InvalidValue, 2, false},
        {{"/N=KV000001", "/S=onfor", "/T=1.5"}, InvalidValue, 2, false},
        {{"/N=KV000001", "/S=onfor", "/T=5s"}, InvalidValue, 2, false},
        {{"/N=KV000001", "/S=onfor", "/T=99999999999"}, InvalidValue, 2, false},
        {{"/N=KV000001", "/S=cycle", "/T=1", "/T=x", "/H"}, InvalidValue + Help, 2, false},
        // Only a timed action reads the time: elsewhere /T is ignored, as before it existed.
        {{"/N=KV000001", "/S=on", "/T=x"}, "Desk lamp turned on\n", 0, true},
        {{"/T=0", "/L"}, Installed, 0, false},
    };
    // Each case gets a fresh bus, so a switch turned on by one run does not change what the next
    // run prints.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Arguments));
        SimulatedBus bus;
        BuildBus(bus);
        const ProgramResult run = RunPlw(c.Arguments);
        EXPECT_EQ(run.Output, c.Output);
        // In this table, every message goes to stdout; stderr stays empty even for errors.
        EXPECT_EQ(run.Errors, "");
        EXPECT_EQ(run.ExitCode, c.ExitCode);
        EXPECT_EQ(OpenedAnyDevice(bus.Traffic()), c.TouchesDevices);
    }
}

// Controls in a name never reach the terminal: each prints as \xHH, a backslash that would
// read as an escape is doubled, and everything else prints as it is.
TEST(PlwTest, NamesPrintControlsAsEscapes) {
    // Control bytes, DEL and undefined high bytes print as \xHH. A backslash is doubled only when
    // the printed text after it begins with "x" or a backslash. So "a\\b" gains one backslash,
    // while "Lab\Desk \" prints as it is.
    const struct {
        std::string name, printed;
    } cases[] = {
        {"Lamp is turned on\x1b[8m", "Lamp is turned on\\x1b[8m"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {"A\rB\nC\tD\x7fZ", "A\\x0dB\\x0aC\\x09D\\x7fZ"},
        // The five bytes Windows-1252 leaves undefined are C1 controls; 0x9B is a quote mark.
        {"\x81\x8d\x8f\x90\x9d\x9b", "\\x81\\x8d\\x8f\\x90\\x9d\xe2\x80\xba"},
        {"C:\\x1b", "C:\\\\x1b"},
        {"a\\\\b", "a\\\\\\b"},
        {"\\\x1b", "\\\\\\x1b"},
        {"Lab\\Desk \\", "Lab\\Desk \\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedBus bus;
        bus.AddSwitch({"serial=KV000001", "name=" + c.name});
        bus.Install("KV000001");
        // The name is printed twice: in the available list, and in the state line that /N without
        // /S prints.
        const ProgramResult run = RunPlw({"/A", "/N=KV000001"});
        EXPECT_EQ(run.Output, "\nAvailable switches:\n[KV000001]: " + c.printed + "\n\n" +
                                  c.printed + " is turned off\n");
    }
}

// Serial numbers from the records print their controls as escapes too, and a record named
// like a line of PLW's own cannot pass for one in the installed list.
TEST(PlwTest, SerialNumbersPrintControlsAsEscapes) {
    // In the installed list, a serial that would read as one of PLW's own lines ("none", a heading
    // or an error) has its first byte escaped. Inside brackets it cannot be mistaken, so it prints
    // as it is. Invalid UTF-8 is escaped byte by byte, and valid multibyte text is kept.
    const struct {
        std::string serialNumber, listed, inBrackets;
    } cases[] = {
        {"KV\xc2\x9bJ", "KV\\x9bJ", "KV\\x9bJ"},
        {"KV\x9bJ", "KV\\x9bJ", "KV\\x9bJ"},
        {"KV\xff\xc3", "KV\\xff\\xc3", "KV\\xff\\xc3"},
        {"KV\xc3\xa9", "KV\xc3\xa9", "KV\xc3\xa9"},
        {"KV\\x9b", "KV\\\\x9b", "KV\\\\x9b"},
        {"none", "\\x6eone", "none"},
        {"Installed switches:", "\\x49nstalled switches:", "Installed switches:"},
        {"Available switches:", "\\x41vailable switches:", "Available switches:"},
        {"Error: Switch not installed or not available!",
         "\\x45rror: Switch not installed or not available!",
         "Error: Switch not installed or not available!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serialNumber);
        SimulatedBus bus;
        bus.AddSwitch({"serial=" + c.serialNumber, "type=1"});
        bus.Install(c.serialNumber);
        const ProgramResult run = RunPlw({"/L", "/A"});
        // The installed list ends with a blank line and the available list begins with one, which
        // gives the three newlines between them.
        EXPECT_EQ(run.Output, "\nInstalled switches:\n" + c.listed +
                                  "\n\n\nAvailable switches:\n[" + c.inBrackets + "]: \n\n");
    }
    SimulatedBus bus;
    bus.AddSwitch({"serial=KV\xc2\x9bZ1", "type=1"});
    EXPECT_EQ(RunPlw({"/N=KV\xc2\x9bZ1"}).Output,
              "Switch with serial number KV\\x9bZ1 is turned off\n");
    // A serial taken from /N is escaped in the failure line too, even when no device has it.
    EXPECT_EQ(RunPlw({"/N=KV\x1b[2J", "/S=on"}).Output,
              "Changing switch with serial number KV\\x1b[2J failed!" + NotAvailable);
}

// The requests come in this order: firmware version and type at open, then the set, then the type
// twice and the name, read as 32 bytes, which PLW needs to print "Desk lamp turned on".
TEST(PlwTest, ChangeReachesTheSwitchWithItsExactTraffic) {
    SimulatedBus bus;
    BuildBus(bus);
    const ProgramResult run = RunPlw({"/N=KV000001", "/S=on"});
    EXPECT_EQ(run.Output, "Desk lamp turned on\n");
    EXPECT_EQ(bus.Get(1, "on"), "yes");
    EXPECT_THAT(bus.Requests(),
                ::testing::ElementsAre(
                    RequestIn(1, RequestGetFirmwareVersion), RequestIn(1, RequestGetSwitchType),
                    RequestIn(1, RequestSetState, 1), RequestIn(1, RequestGetSwitchType),
                    RequestIn(1, RequestGetSwitchType), RequestIn(1, RequestGetSwitchName, 0, 32)));
}

// A cycle starts from on and must end on; an onfor starts from off and must end off. The requests
// are two SetState calls with opposite values, around a one-second wait.
TEST(PlwTest, TimedActionsReachTheSwitchWithTheirTraffic) {
    const struct {
        std::string action;
        bool first;
    } cases[] = {{"/S=cycle", false}, {"/S=onfor", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        SimulatedBus bus;
        BuildBus(bus);
        // The switch starts opposite to the first switching, so the first request is a real
        // change.
        bus.Set(1, {c.first ? "on=no" : "on=yes"});
        EXPECT_EQ(RunPlw({"/N=KV000001", c.action, "/T=1"}).ExitCode, 0);
        EXPECT_EQ(bus.Get(1, "on"), c.first ? "no" : "yes");
        EXPECT_THAT(bus.Requests(),
                    ::testing::ElementsAre(
                        RequestIn(1, RequestGetFirmwareVersion), RequestIn(1, RequestGetSwitchType),
                        RequestIn(1, RequestSetState, c.first),
                        RequestIn(1, RequestSetState, !c.first), RequestIn(1, RequestGetSwitchType),
                        RequestIn(1, RequestGetSwitchName, 0, 32)));
    }
}

// Ended while it waits, PLW makes the pending switching before it goes: a power cycle is never
// left off, a timed on never left on. It then ends by the signal, as a script expects.
TEST(PlwTest, ASignalWhileATimedActionWaitsMakesItsSecondSwitching) {
    const struct {
        std::string action;
        int signal;
        bool first;
        std::string note;
    } cases[] = {
        {"/S=cycle", SIGTERM, false, "turned back on"},
        {"/S=cycle", SIGINT, false, "turned back on"},
        {"/S=cycle", SIGHUP, false, "turned back on"},
        {"/S=onfor", SIGTERM, true, "turned off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action + " " + strsignal(c.signal));
        SimulatedBus bus;
        BuildBus(bus);
        bus.Set(1, {c.first ? "on=no" : "on=yes"});
        // /T=600 keeps PLW waiting far longer than the test runs, so the signal is sure to arrive
        // while it waits.
        ChildProcess plw({PLW_PATH, "/N=KV000001", c.action, "/T=600"}, {},
                         StandardError::Separate);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // This polls every 10 ms, for up to 20 s, until the first switching shows on the bus. Only
        // then is PLW known to be inside its wait.
        while (bus.Get(1, "on") != (c.first ? "yes" : "no") &&
               std::chrono::steady_clock::now() < limit)
            usleep(10000);
        ASSERT_EQ(bus.Get(1, "on"), c.first ? "yes" : "no") << "the first switching";
        plw.Signal(c.signal);
        EXPECT_EQ(plw.Finish(), "");
        // An exit code of -1 means the process ended by the signal rather than by exiting.
        EXPECT_EQ(plw.ExitCode(), -1) << "ended by the signal";
        EXPECT_EQ(bus.Get(1, "on"), c.first ? "no" : "yes");
        EXPECT_EQ(plw.Errors(), "PLW: ended by a signal; switch KV000001 " + c.note + "\n");
        // An empty holder means PLW gave up its claim on the switch before it ended.
        EXPECT_EQ(bus.Get(1, "holder"), "") << "let go";
    }
}

TEST(PlwTest, ListsWithoutInstalledSwitches) {
    SimulatedBus bus;
    // This switch has no fields and nothing is installed, so both lists print "none".
    bus.AddSwitch();
    const ProgramResult run = RunPlw({"/L", "/A"});
    EXPECT_EQ(run.Output, "\nInstalled switches:\nnone\n\n\nAvailable switches:\nnone\n\n");
    EXPECT_EQ(run.ExitCode, 0);
}

// Three installed switches fail to open (a timeout, another firmware, a busy claim) and a fourth
// is not on the bus. The available list is then empty, without "none", and the exit code is still
// 0.
TEST(PlwTest, InstalledSwitchesThatDoNotOpenAreLeftOut) {
    SimulatedBus bus;
    bus.AddSwitch({"serial=KV000001", "answer=timeout"});
    bus.AddSwitch({"serial=KV000002", "firmware=2.0.0"});
    bus.AddSwitch({"serial=KV000003", "claim=busy"});
    for (const char* serialNumber : {"KV000001", "KV000002", "KV000003", "KV000004"})
        bus.Install(serialNumber);
    const ProgramResult run = RunPlw({"/A"});
    EXPECT_EQ(run.Output, "\nAvailable switches:\n\n");
    EXPECT_EQ(run.ExitCode, 0);
}

TEST(PlwTest, SwitchHeldByAnotherProgramIsNotAvailable) {
    SimulatedBus bus;
    BuildBus(bus);
    // This process holds KV000001, so PLW's claim is refused. Stdout keeps the usual not-available
    // text and exit code 3, and the reason goes only to stderr.
    SwitchResult<Switch> holder = Switch::Open("KV000001");
    ASSERT_TRUE(holder);
    const ProgramResult run = RunPlw({"/N=KV000001", "/S=off"});
    EXPECT_EQ(run.Output, "Changing switch with serial number KV000001 failed!" + NotAvailable);
    // Only here does the user learn why: the switch is there, but another program has it.
    EXPECT_EQ(run.Errors, "PLW: switch KV000001 is held by another program\n");
    EXPECT_EQ(run.ExitCode, 3);
    const ProgramResult cycle = RunPlw({"/N=KV000001", "/S=cycle", "/T=1"});
    EXPECT_EQ(cycle.Output, "Changing switch with serial number KV000001 failed!" + NotAvailable);
    EXPECT_EQ(cycle.Errors, "PLW: switch KV000001 is held by another program\n");
    holder.Value().Close(PresetState::Unchanged);
    // Once the holder lets go with the state unchanged, the same command succeeds.
    EXPECT_EQ(RunPlw({"/N=KV000001", "/S=off"}).ExitCode, 0);
}

TEST(PlwTest, FreshSwitchIsListedUnderAMadeUpNameThatOpensNothing) {
    SimulatedBus bus;
    // A switch with an empty serial, shown in sysfs at port 1-4, is listed as "usb/1-4". That name
    // does not open it, so /N=usb/1-4 fails with code 3 and the switch stays off.
    const int fresh = bus.AddSwitch({"serial="});
    bus.ShowInSysfs("1-4", "");
    ProgramResult run = RunPlw({"/L", "/A"});
    EXPECT_EQ(run.Output, "\nInstalled switches:\nusb/1-4\n\n\nAvailable switches:\n\n");
    EXPECT_EQ(run.ExitCode, 0);
    run = RunPlw({"/N=usb/1-4", "/S=on"});
    EXPECT_EQ(run.Output, "Changing switch with serial number usb/1-4 failed!" + NotAvailable);
    EXPECT_EQ(run.ExitCode, 3);
    EXPECT_EQ(bus.Get(fresh, "on"), "no");
}

} // namespace

} // namespace pellora

// PLW: lists the installed and the available switches, and turns one switch on or off or
// reports its state. The result is printed and returned as the exit code.
#include "maker.h"
#include "pellora.h"
#include "switch_access.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace {

const std::string ToolTitle = "Pellora Command Line Tool";
const std::string ToolVersion = "1.0";
const std::string ToolCopyright = std::string(MakerCopyright) + ", " + MakerHomepage;

bool ShowHelp = false;
bool ListInstalled = false;
bool ListAvailable = false;
int Action = -1; // -1 none, 0 turn off, 1 turn on, 2 query
std::string WantedSerialNumber;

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

// ASCII only, so the meaning of a parameter does not depend on the user's locale.
std::string UpperCase(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

int ParseParameters(int argc, char** argv) {
    int result = 0;
    if (argc <= 1)
        ShowHelp = true;
    for (int i = 1; i < argc; ++i) {
        const std::string parameter = argv[i];
        if (parameter.size() == 2) {
            const std::string option = UpperCase(parameter);
            if (option == "/H" || option == "/?")
                ShowHelp = true;
            else if (option == "/L")
                ListInstalled = true;
            else if (option == "/A")
                ListAvailable = true;
        } else if (parameter.size() > 3) {
            const std::string name = UpperCase(parameter.substr(0, 2));
            const std::string value = parameter.substr(3, 8);
            if (name == "/N") {
                WantedSerialNumber = value;
            } else if (name == "/S") {
                const std::string state = UpperCase(value);
                if (state == "OFF") {
                    Action = 0;
                } else if (state == "ON") {
                    Action = 1;
                } else if (state == "QUERY") {
                    Action = 2;
                } else {
                    result = 2;
                    Action = -1;
                }
            }
        }
    }
    if (!WantedSerialNumber.empty() && Action < 0)
        Action = 2;
    if (WantedSerialNumber.empty() && Action >= 0)
        result = 1;
    return result;
}

void ListInstalledSwitches() {
    Print("\nInstalled switches:\n");
    for (const std::string& serialNumber : InstalledSwitches)
        Print(serialNumber + "\n");
    if (InstalledSwitches.empty())
        Print("none\n");
    Print("\n");
}

// A switch that the tray application holds is listed through it, in the same place.
void ListAvailableSwitches() {
    Print("\nAvailable switches:\n");
    if (InstalledSwitches.empty())
        Print("none\n");
    for (const std::string& serialNumber : InstalledSwitches) {
        const std::unique_ptr<SwitchAccess> access = OpenSwitch(serialNumber);
        if (access)
            Print("[" + serialNumber + "]: " + access->GetSwitchName() + "\n");
    }
    Print("\n");
}

// Opens the switch, sets it to newState (or reads its state when there is none) and prints
// the outcome; ChangeSwitch and QuerySwitch differ only in that.
bool UseSwitch(const std::string& serialNumber, std::optional<bool> newState) {
    std::string name;
    bool done = false;
    bool state = false;
    OpenFailure failure = OpenFailure::None;
    if (std::unique_ptr<SwitchAccess> access = OpenSwitch(serialNumber, &failure)) {
        bool answered;
        if (newState) {
            answered = access->SetState(*newState);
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
        Print("Changing switch with serial number " + serialNumber + " failed!");
        if (failure == OpenFailure::HeldByAnotherProgram)
            fputs(("PLW: switch " + serialNumber + " is held by another program\n").c_str(),
                  stderr);
        return false;
    }
    Print(name.empty() ? "Switch with serial number " + serialNumber : name);
    Print(std::string(newState ? " turned " : " is turned ") + (state ? "on\n" : "off\n"));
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
    Print("Unknown parameters will be ignored!\n");
    Print("\n");
}

} // namespace

int main(int argc, char** argv) {
    int result = ParseParameters(argc, argv);
    ReadInstalledSwitches();
    if (result == 0) {
        if (ListInstalled)
            ListInstalledSwitches();
        if (ListAvailable)
            ListAvailableSwitches();
        if (Action == 0 || Action == 1) {
            if (!ChangeSwitch(WantedSerialNumber, Action == 1))
                result = 3;
        }
        if (Action == 2) {
            if (!QuerySwitch(WantedSerialNumber))
                result = 3;
        }
    }
    if (result >= 1 && result <= 3)
        Print(std::string("\n") + ErrorTexts[result] + "\n");
    if (ShowHelp)
        PrintHelp();
    return result;
}

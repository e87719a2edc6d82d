// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/bus_state.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace pellora {

namespace sim {

namespace {

const char* const Header = "pellora-sim-bus 1";

// Values are bytes; anything that could split a line or a field is written as %XX.
std::string Encode(const std::string& value) {
    // Each byte is either copied as is or written as three characters, so "Desk lamp" becomes
    // "Desk%20lamp"; escaping the space keeps a value inside one whitespace-separated word of a
    // device line, and escaping '=' and '%' keeps the split at the first '=' and the decoding
    // unambiguous.
    std::string out;
    for (unsigned char c : value) {
        if (c <= 0x20 || c >= 0x7F || c == '%' || c == '=') {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Accepts both letter cases, although Encode writes only upper case; returns -1 for any other
// character so that Decode can reject the escape.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Inverse of Encode; a '%' must be followed by two hex digits, so "ab%4" or "%zz" fails and leaves
// out partly filled.
bool Decode(const std::string& value, std::string& out) {
    out.clear();
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        // Needs indexes i+1 and i+2 to exist: for "%41" the size is 3 and i is 0, so 2 < 3 passes.
        if (i + 2 >= value.size())
            return false;
        const int high = HexDigit(value[i + 1]), low = HexDigit(value[i + 2]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// Takes the text only if strtol consumed all of it and the value lies in [min, max]; "12x" fails
// because end stops at 'x'.
bool ParseNumber(const std::string& text, long min, long max, long& number, int base = 10) {
    // Without this an empty text would pass, since strtol leaves end at the terminating zero and
    // yields 0.
    if (text.empty())
        return false;
    char* end = nullptr;
    number = strtol(text.c_str(), &end, base);
    return *end == 0 && number >= min && number <= max;
}

// Leaves flag untouched when the text is neither form, so a failed parse changes nothing.
bool ParseYesNo(const std::string& text, bool& flag) {
    if (text == "yes" || text == "1")
        flag = true;
    else if (text == "no" || text == "0")
        flag = false;
    else
        return false;
    return true;
}

std::string YesNo(bool flag) {
    return flag ? "yes" : "no";
}

// Lower-case and zero-padded, without a prefix: 0x1D6B gives "1d6b", which ParseNumber reads back
// with base 16.
std::string Hex4(uint16_t value) {
    char text[8];
    snprintf(text, sizeof text, "%04x", value);
    return text;
}

// Field order of the state file.
const char* const FieldNames[] = {
    "id",           "bus",           "kind",     "plugged",       "generation",
    "vendor",       "product",       "serial",   "stored-serial", "vendor-text",
    "product-text", "type",          "firmware", "name",          "on",
    "open",         "configuration", "claim",    "answer",        "babble",
    "vanish-after", "holder",
};

} // namespace

// Clears Holder, so a claim on interface 0 does not survive an unplug; Generation stays, so
// handles stay usable only if the device is plugged in without PlugIn being called.
void BusDevice::Unplug() {
    Plugged = false;
    Holder.clear();
}

// Raising Generation makes Reach in the simulated libusb reject every handle and usb_device made
// for the earlier plug-in.
void BusDevice::PlugIn() {
    Plugged = true;
    Holder.clear();
    ++Generation;
    Model.PlugIn();
}

// A switch keeps the BusDevice defaults; a foreign device gets its own vendor and product ids and
// descriptor texts.
BusDevice NewDevice(bool isSwitch) {
    BusDevice device;
    device.IsSwitch = isSwitch;
    if (!isSwitch) {
        device.VendorId = 0x1D6B;
        device.ProductId = 0x0001;
        device.Model.Vendor = "Other Maker";
        device.Model.Product = "Other Device";
        device.Model.Serial = "0000";
    }
    return device;
}

// Overrides any Id the device carried; the copy goes into Devices, so the caller's object is not
// the one stored.
int BusState::Add(BusDevice device) {
    device.Id = NextId++;
    Devices.push_back(device);
    return device.Id;
}

// Linear search returning the first match; the pointer becomes invalid once Devices is resized or
// erased from.
BusDevice* BusState::Find(int id) {
    for (BusDevice& device : Devices)
        if (device.Id == id)
            return &device;
    return nullptr;
}

namespace {

std::string BadValue(const std::string& key, const std::string& value) {
    return "bad value for " + key + ": " + value;
}

} // namespace

// Each key either validates and stores its value or returns an error; for a rejected value the
// field keeps its old content. Ids are limited to 1..1000000, and an id of 0 is what ParseState
// treats as missing.
std::string SetField(BusDevice& device, const std::string& key, const std::string& value) {
    long n = 0;
    bool flag = false;
    SwitchModel& m = device.Model;
    if (key == "id") {
        if (!ParseNumber(value, 1, 1000000, n))
            return BadValue(key, value);
        device.Id = static_cast<int>(n);
    } else if (key == "bus") {
        if (!ParseNumber(value, 1, 255, n))
            return BadValue(key, value);
        device.Bus = static_cast<int>(n);
    } else if (key == "kind") {
        if (value != "switch" && value != "other")
            return BadValue(key, value);
        device.IsSwitch = value == "switch";
    } else if (key == "plugged") {
        if (!ParseYesNo(value, device.Plugged))
            return BadValue(key, value);
    } else if (key == "generation") {
        if (!ParseNumber(value, 1, 1000000000, n))
            return BadValue(key, value);
        device.Generation = static_cast<int>(n);
    } else if (key == "vendor" || key == "product") {
        // Hex without a prefix, as Hex4 writes it: "1d6b" gives 0x1D6B, and anything above "ffff"
        // is rejected.
        if (!ParseNumber(value, 0, 0xFFFF, n, 16))
            return BadValue(key, value);
        (key == "vendor" ? device.VendorId : device.ProductId) = static_cast<uint16_t>(n);
    } else if (key == "serial") {
        m.Serial = value;
    } else if (key == "stored-serial") {
        m.StoredSerial = value;
    } else if (key == "vendor-text") {
        m.Vendor = value;
    } else if (key == "product-text") {
        m.Product = value;
    } else if (key == "type") {
        if (!ParseNumber(value, 0, 255, n))
            return BadValue(key, value);
        m.Type = static_cast<uint8_t>(n);
    } else if (key == "firmware") {
        unsigned major = 0, minor = 0, revision = 0;
        char tail = 0;
        // Exactly three conversions are required: "1.2" yields 2 and "1.2.3x" yields 4 because %c
        // catches the trailing character, so both are rejected.
        if (sscanf(value.c_str(), "%u.%u.%u%c", &major, &minor, &revision, &tail) != 3 ||
            major > 255 || minor > 255 || revision > 0xFFFF)
            return BadValue(key, value);
        m.FirmwareMajor = static_cast<uint8_t>(major);
        m.FirmwareMinor = static_cast<uint8_t>(minor);
        m.FirmwareRevision = static_cast<uint16_t>(revision);
    } else if (key == "name") {
        m.Name = value;
    } else if (key == "on") {
        if (!ParseYesNo(value, m.On))
            return BadValue(key, value);
    } else if (key == "open") {
        if (value != "ok" && value != "refuse")
            return BadValue(key, value);
        device.RefuseOpen = value == "refuse";
    } else if (key == "configuration") {
        if (value != "ok" && value != "refuse")
            return BadValue(key, value);
        device.RefuseConfiguration = value == "refuse";
    } else if (key == "claim") {
        if (value == "ok")
            device.Claim = ClaimMode::Ok;
        else if (value == "refuse")
            device.Claim = ClaimMode::Refuse;
        else if (value == "busy")
            device.Claim = ClaimMode::Busy;
        else
            return BadValue(key, value);
    } else if (key == "answer") {
        if (value == "ok")
            device.Answer = AnswerMode::Ok;
        else if (value == "timeout")
            device.Answer = AnswerMode::Timeout;
        else if (value == "slow-timeout")
            device.Answer = AnswerMode::SlowTimeout;
        else
            return BadValue(key, value);
    } else if (key == "babble") {
        if (!ParseYesNo(value, flag))
            return BadValue(key, value);
        device.Babble = flag;
    } else if (key == "vanish-after") {
        // Allows -1, which means the device never vanishes by itself.
        if (!ParseNumber(value, -1, 1000000000, n))
            return BadValue(key, value);
        device.VanishAfter = static_cast<int>(n);
    } else if (key == "holder") {
        device.Holder = value;
    } else {
        return "unknown field: " + key;
    }
    return std::string();
}

// Fields are applied in order and the first error stops the loop, so fields before it are already
// set on the device.
std::string SetFields(BusDevice& device, const std::vector<std::string>& fields) {
    for (const std::string& field : fields) {
        // The first '=' splits the field, so "name=a=b" sets name to "a=b".
        const size_t equals = field.find('=');
        if (equals == std::string::npos)
            return "expected FIELD=VALUE: " + field;
        const std::string key = field.substr(0, equals);
        // Rejected here, before SetField, because Add assigns ids and set must not move a device
        // to another id.
        if (key == "id")
            return "the id cannot be changed";
        const std::string error = SetField(device, key, field.substr(equals + 1));
        if (!error.empty())
            return error;
    }
    return std::string();
}

// Writes the raw value; FormatState encodes it afterwards, and pellora-sim get prints it as is.
std::string GetField(const BusDevice& device, const std::string& key, std::string& value) {
    const SwitchModel& m = device.Model;
    if (key == "id")
        value = std::to_string(device.Id);
    else if (key == "bus")
        value = std::to_string(device.Bus);
    else if (key == "kind")
        value = device.IsSwitch ? "switch" : "other";
    else if (key == "plugged")
        value = YesNo(device.Plugged);
    else if (key == "generation")
        value = std::to_string(device.Generation);
    else if (key == "vendor")
        value = Hex4(device.VendorId);
    else if (key == "product")
        value = Hex4(device.ProductId);
    else if (key == "serial")
        value = m.Serial;
    else if (key == "stored-serial")
        value = m.StoredSerial;
    else if (key == "vendor-text")
        value = m.Vendor;
    else if (key == "product-text")
        value = m.Product;
    else if (key == "type")
        value = std::to_string(m.Type);
    else if (key == "firmware")
        value = std::to_string(m.FirmwareMajor) + "." + std::to_string(m.FirmwareMinor) + "." +
                std::to_string(m.FirmwareRevision);
    else if (key == "name")
        value = m.Name;
    else if (key == "on")
        value = YesNo(m.On);
    else if (key == "open")
        value = device.RefuseOpen ? "refuse" : "ok";
    else if (key == "configuration")
        value = device.RefuseConfiguration ? "refuse" : "ok";
    else if (key == "claim")
        value = device.Claim == ClaimMode::Ok       ? "ok"
                : device.Claim == ClaimMode::Refuse ? "refuse"
                                                    : "busy";
    else if (key == "answer")
        value = device.Answer == AnswerMode::Ok        ? "ok"
                : device.Answer == AnswerMode::Timeout ? "timeout"
                                                       : "slow-timeout";
    else if (key == "babble")
        value = YesNo(device.Babble);
    else if (key == "vanish-after")
        value = std::to_string(device.VanishAfter);
    else if (key == "holder")
        value = device.Holder;
    else
        return "unknown field: " + key;
    return std::string();
}

// The header, then next-id, then one "device" line per device with every field in FieldNames
// order, each value passed through Encode.
std::string FormatState(const BusState& state) {
    std::string text = std::string(Header) + "\nnext-id " + std::to_string(state.NextId) + "\n";
    for (const BusDevice& device : state.Devices) {
        text += "device";
        for (const char* key : FieldNames) {
            std::string value;
            // The error is ignored: a name missing from GetField would be written with an empty
            // value, and ParseState would then drop that whole line as an unknown field.
            GetField(device, key, value);
            text += std::string(" ") + key + "=" + Encode(value);
        }
        text += "\n";
    }
    return text;
}

// Reads line by line and keeps going past bad lines, so one damaged device line costs only that
// device.
BusState ParseState(const std::string& text, std::string& errors) {
    BusState state;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        std::istringstream words(line);
        std::string word;
        // Skips blank lines, lines whose first word starts with '#', and the exact header; a
        // header with any other text is reported as an unknown entry.
        if (!(words >> word) || word[0] == '#' || line == Header)
            continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        if (word == "next-id") {
            long n = 0;
            // A bad or missing number keeps the previous NextId; FormatState writes this line
            // before the devices, so the device lines can then only raise it.
            if (words >> word && ParseNumber(word, 1, 1000000, n))
                state.NextId = static_cast<int>(n);
            else
                errors += where + "bad next-id\n";
            continue;
        }
        if (word != "device") {
            errors += where + "unknown entry " + word + "\n";
            continue;
        }
        // Fields start from the switch defaults, so a line that omits a field gets the default of
        // a switch.
        BusDevice device;
        std::string error;
        // Stops at the first failing field; a word without '=' or with a broken %XX escape counts
        // as a failure.
        while (error.empty() && words >> word) {
            const size_t equals = word.find('=');
            std::string value;
            if (equals == std::string::npos || !Decode(word.substr(equals + 1), value))
                error = "bad field " + word;
            else
                error = SetField(device, word.substr(0, equals), value);
        }
        // The default Id is 0 and SetField accepts only 1 or more, so 0 here means the line had no
        // id field.
        if (error.empty() && device.Id == 0)
            error = "device without id";
        if (!error.empty()) {
            errors += where + error + "\n";
            continue;
        }
        // Keeps Add from reusing an id: with next-id 2 and a device with id 5, NextId becomes 6.
        if (device.Id >= state.NextId)
            state.NextId = device.Id + 1;
        // Duplicate ids are kept; Find then returns the first of them.
        state.Devices.push_back(device);
    }
    return state;
}

std::string LogPath(const std::string& statePath) {
    return statePath + ".log";
}

std::string BusPathFromEnvironment() {
    // An unset variable gives an empty path, which LockedBus treats as no bus.
    const char* path = getenv("PELLORA_SIM_BUS");
    return path ? path : "";
}

// A per-process cache of the last text read or written, so unchanged files need no new parse.
std::string LockedBus::LastPath;
std::string LockedBus::LastText;
BusState LockedBus::LastState;

// Opens or creates the file, blocks in flock until no other process holds it, then reads the whole
// file; the lock lasts until the destructor closes the descriptor. A new empty file parses as an
// empty bus.
LockedBus::LockedBus(const std::string& path) : Path(path) {
    if (Path.empty())
        return;
    Fd = open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // With Fd left at -1 the state stays empty, Log records nothing and the destructor writes
    // nothing.
    if (Fd < 0) {
        fprintf(stderr, "pellora-sim: cannot open bus %s\n", Path.c_str());
        return;
    }
    flock(Fd, LOCK_EX);
    std::string text;
    char chunk[4096];
    ssize_t count;
    while ((count = read(Fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(count));
    // Most calls leave the file as they found it: parse only what changed since the last call.
    if (text == LastText && Path == LastPath) {
        State = LastState;
        return;
    }
    std::string errors;
    State = ParseState(text, errors);
    if (!errors.empty())
        fprintf(stderr, "pellora-sim: %s: %s", Path.c_str(), errors.c_str());
    Remember(text);
}

// Called after a parse and after a write, so the next access in this process finds its own last
// write unchanged and reuses State.
void LockedBus::Remember(const std::string& text) {
    LastPath = Path;
    LastText = text;
    LastState = State;
}

// Writes only when a caller set Changed; State is formatted afresh, so the file always comes out
// in FormatState's layout.
LockedBus::~LockedBus() {
    if (Fd < 0)
        return;
    if (Changed) {
        const std::string text = FormatState(State);
        // The reads left the offset at the old end of file, so pwrite at offset 0 is used after
        // truncating.
        if (ftruncate(Fd, 0) != 0 || pwrite(Fd, text.data(), text.size(), 0) < 0)
            fprintf(stderr, "pellora-sim: cannot write bus %s\n", Path.c_str());
        Remember(text);
    }
    // The traffic record is appended while the bus lock is still held, so each access's lines are
    // written whole and in the order of the accesses.
    if (!Pending.empty()) {
        const int log =
            open(LogPath(Path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (log >= 0) {
            if (write(log, Pending.data(), Pending.size()) < 0)
                fprintf(stderr, "pellora-sim: cannot write log of %s\n", Path.c_str());
            close(log);
        }
    }
    // Closing only after the state and the record are written means the next process to get the
    // lock sees both.
    close(Fd); // releases the lock
}

// Lines are collected and written only by the destructor; without an open bus file they are
// dropped.
void LockedBus::Log(const std::string& line) {
    if (Fd >= 0)
        Pending += line + "\n";
}

} // namespace sim

} // namespace pellora

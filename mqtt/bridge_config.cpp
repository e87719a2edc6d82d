// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/bridge_config.h"

#include "access/held_switch.h"
#include "common/ascii.h"
#include "mqtt/topics.h"
#include "settings/profile_file.h"
#include "settings/small_file.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>
#include <sstream>

namespace pellora {

namespace {

// Only ASCII digits are accepted, so signs, blanks and "+5" fail, and the six-digit cap keeps
// std::stoi within int (999999 at most). The field gets the number before the range test, so with
// "65536" for a 1 to 65535 key it holds 65536 while false comes back; Run stops at that error.
bool ParseNumber(const std::string& text, int low, int high, int& value) {
    if (text.empty() || text.size() > 6 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    value = std::stoi(text);
    return value >= low && value <= high;
}

// The result of ParseMinimumInterval is stored as whole milliseconds, and only when it parsed; on
// failure the caller's int is left alone.
bool ParseInterval(const std::string& text, int& milliseconds) {
    const auto interval = ParseMinimumInterval(text);
    if (interval)
        milliseconds = static_cast<int>(interval->count());
    return interval.has_value();
}

// Items are split at commas and trimmed, and one empty item rejects the list: "A,,B" and "A, ,B"
// fail, but "A," passes as just "A" because getline yields no empty last item. Empty text gives no
// items and fails. Items are appended, which is safe because a key cannot repeat within a section.
bool ParseSerialList(const std::string& text, std::vector<std::string>& serials) {
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        item = Trimmed(item);
        if (item.empty())
            return false;
        serials.push_back(item);
    }
    return !serials.empty();
}

// A relative path is taken from the config file's folder: "/etc/pellora/mqtt.conf" with
// "certs/ca.pem" gives "/etc/pellora/certs/ca.pem". Empty and absolute paths, and a file name
// without any slash, leave the path as given.
std::string InFolderOf(const std::string& fileName, const std::string& path) {
    const size_t slash = fileName.rfind('/');
    if (path.empty() || path[0] == '/' || slash == std::string::npos)
        return path;
    return fileName.substr(0, slash + 1) + path;
}

// The cap passed to ReadSmallFile, so a huge file is refused instead of read.
constexpr size_t LongestConfigFile = 1024 * 1024;
const int LongestInterval = static_cast<int>(LongestMinimumInterval.count());
// Whole seconds, truncated by duration_cast; used both as the cycleofftime bound and in its error
// text.
const int LongestCycleOffTime = static_cast<int>(
    std::chrono::duration_cast<std::chrono::seconds>(LongestTimedActionTime).count());
// A power cycle long enough for most loads to let go, and short enough to wait for.
constexpr std::chrono::seconds DefaultCycleOffTime{5};

// Takes one value into the configuration; an error text when it is not valid.
using KeyReader = std::function<std::string(const std::string& value, BridgeConfig& config)>;

// Each reader returns an empty string on success and an error text otherwise; ReadKey puts the key
// name in front of that text.
KeyReader Text(std::string BridgeConfig::*field) {
    return [field](const std::string& value, BridgeConfig& config) -> std::string {
        if (value.empty())
            return "must not be empty";
        config.*field = value;
        return {};
    };
}

KeyReader Number(int BridgeConfig::*field, int low, int high) {
    // The member pointer and bounds are captured by value because the reader outlives this call
    // inside the static maps.
    return [=](const std::string& value, BridgeConfig& config) -> std::string {
        if (!ParseNumber(value, low, high, config.*field))
            return "must be a number from " + std::to_string(low) + " to " + std::to_string(high);
        return {};
    };
}

KeyReader TopicPrefix(std::string BridgeConfig::*field) {
    return [field](const std::string& value, BridgeConfig& config) -> std::string {
        if (!IsTopicPrefix(value))
            return "must be topic levels joined by \"/\", without blanks, \"+\", \"#\" or a "
                   "leading \"$\"";
        config.*field = value;
        return {};
    };
}

KeyReader SerialList(std::vector<std::string> BridgeConfig::*field) {
    return [field](const std::string& value, BridgeConfig& config) -> std::string {
        if (!ParseSerialList(value, config.*field))
            return "must be serial numbers separated by commas";
        return {};
    };
}

const std::map<std::string, KeyReader>& BrokerKeys() {
    // Built once on the first call; the map keys are lowercase because ReadKey looks them up with
    // the lowered key, so "Host" and "HOST" both match.
    static const std::map<std::string, KeyReader> keys = {
        {"host", Text(&BridgeConfig::Host)},
        {"port", Number(&BridgeConfig::Port, 1, 65535)},
        {"clientid", Text(&BridgeConfig::ClientId)},
        {"keepalive", Number(&BridgeConfig::Keepalive, 5, 65535)},
        {"cafile", Text(&BridgeConfig::CAFile)},
        {"certfile", Text(&BridgeConfig::CertFile)},
        {"keyfile", Text(&BridgeConfig::KeyFile)},
        {"user", Text(&BridgeConfig::User)},
        {"passwordfile", Text(&BridgeConfig::PasswordFile)},
    };
    return keys;
}

const std::map<std::string, KeyReader>& BridgeKeys() {
    static const std::map<std::string, KeyReader> keys = {
        {"node",
         [](const std::string& value, BridgeConfig& config) -> std::string {
             // Node becomes a single level of the bridge's topic names, so a slash or a wildcard
             // in it would change the topic structure.
             if (!IsTopicLevel(value))
                 return "must be one topic level: no blanks, \"/\", \"+\" or \"#\"";
             config.Node = value;
             return {};
         }},
        {"prefix", TopicPrefix(&BridgeConfig::Prefix)},
        {"discoveryprefix", TopicPrefix(&BridgeConfig::DiscoveryPrefix)},
        {"birthtopic", TopicPrefix(&BridgeConfig::BirthTopic)},
        {"include", SerialList(&BridgeConfig::Include)},
        {"exclude", SerialList(&BridgeConfig::Exclude)},
        {"minimuminterval",
         [](const std::string& value, BridgeConfig& config) -> std::string {
             if (!ParseInterval(value, config.MinimumInterval))
                 return "must be a number from 0 to " + std::to_string(LongestInterval);
             return {};
         }},
        {"connecttimeout", Number(&BridgeConfig::ConnectTimeout, 1, 600)},
    };
    return keys;
}

const std::string SwitchSectionWord = "switch";

using LineKind = ProfileEntry::LineKind;

// Reads the profile entries in order, tracking the current section and, inside a switch section,
// its serial; the first error ends the run with file and line.
class Parser {
public:
    // FileName is kept as a reference, so the caller's string must outlive the Parser, as it does
    // in ParseBridgeConfig.
    Parser(const std::string& fileName, const std::string& bytes, BridgeConfig& config)
        : FileName(fileName), Entries(ProfileText(bytes).Entries()), Config(config) {}

    std::string Run() {
        for (size_t i = 0; i < Entries.size(); ++i) {
            // Line numbers are entry positions plus one, so error lines follow the profile
            // entries.
            LineNumber = i + 1;
            const std::string error = ReadEntry(Entries[i]);
            if (!error.empty())
                return At(LineNumber, error);
        }
        return {};
    }

    std::string At(size_t line, const std::string& error) const {
        return FileName + ":" + std::to_string(line) + ": " + error;
    }

    // Where a key of a section was given, for errors about keys that belong together.
    std::map<std::string, size_t> KeyLines;

private:
    std::string ReadEntry(const ProfileEntry& entry) {
        // Cut at the NUL, the value would be another than the file holds.
        if (entry.Name.find('\0') != std::string::npos ||
            entry.Value.find('\0') != std::string::npos)
            return "holds a NUL byte";
        switch (entry.Kind) {
        case LineKind::Blank:
        case LineKind::Comment:
            return {};
        case LineKind::Header:
            return ReadHeader(entry);
        case LineKind::Key:
            return ReadKey(entry.Name, entry.Value);
        case LineKind::Other:
            break;
        }
        // LineKind::Other falls through the switch to this error.
        return "not a key line (KEY=VALUE), a section header or a comment";
    }

    std::string ReadHeader(const ProfileEntry& header) {
        if (!header.Closed)
            return "section header without \"]\"";
        Section = header.Name;
        const std::string lowered = Lowered(Section);
        // Section names are compared lowercase, so [Broker] and [broker] count as the same section
        // given twice.
        if (!SeenSections.insert(lowered).second)
            return "section [" + Section + "] is given twice";
        // The serial is cleared first so that keys under a following [Broker] or [Bridge] are not
        // taken as switch keys.
        SwitchSerial.clear();
        const size_t word = SwitchSectionWord.size();
        // "[Switch ABC1]" lowers to "switch abc1", whose character after the six-letter word is
        // blank, so the serial is "ABC1", trimmed and in its original case. "[Switchboard]" fails
        // the blank test and is an unknown section, and "[switch]" names no serial.
        if (lowered.compare(0, word, SwitchSectionWord) == 0 &&
            (lowered.size() == word || IsBlank(lowered[word]))) {
            SwitchSerial = Trimmed(Section.substr(word));
            if (SwitchSerial.empty())
                return "section [" + Section + "] names no serial number";
            // The entry exists even if the section has no keys, so that switch gets default
            // SwitchSettings.
            Config.Switches[SwitchSerial] = SwitchSettings();
        } else if (lowered != "broker" && lowered != "bridge") {
            return "unknown section [" + Section + "]";
        }
        return {};
    }

    std::string ReadKey(const std::string& key, const std::string& value) {
        if (Section.empty())
            return "key \"" + key + "\" outside any section";
        const std::string lowered = Lowered(key);
        // The place is "section/key" in lowercase, such as "broker/certfile"; ParseBridgeConfig
        // looks these up to name the line of a key that conflicts with another.
        const std::string place = Lowered(Section) + "/" + lowered;
        if (!KeyLines.emplace(place, LineNumber).second)
            return "key \"" + key + "\" is given twice in [" + Section + "]";
        std::string error;
        if (!SwitchSerial.empty()) {
            SwitchSettings& settings = Config.Switches[SwitchSerial];
            if (lowered == "startstate" || lowered == "endstate") {
                const auto state = ParsePresetState(value);
                if (state)
                    (lowered == "startstate" ? settings.StartState : settings.EndState) = *state;
                else
                    error = "must be off, on or unchanged";
            } else if (lowered == "minimuminterval") {
                // operator[] creates the per-switch entry before parsing; a bad value returns an
                // error, which ends the whole parse.
                if (!ParseInterval(value, Config.MinimumIntervals[SwitchSerial]))
                    error = "must be a number from 0 to " + std::to_string(LongestInterval);
            } else if (lowered == "cycleofftime") {
                int seconds = 0;
                if (ParseNumber(value, 1, LongestCycleOffTime, seconds))
                    Config.CycleOffTimes[SwitchSerial] = std::chrono::seconds(seconds);
                else
                    error = "must be a number of seconds from 1 to " +
                            std::to_string(LongestCycleOffTime);
            } else {
                return "unknown key \"" + key + "\" in [" + Section + "]";
            }
        } else {
            // Any section other than a switch section is broker or bridge here, because ReadHeader
            // rejected all others.
            const auto& keys = Lowered(Section) == "broker" ? BrokerKeys() : BridgeKeys();
            const auto reader = keys.find(lowered);
            if (reader == keys.end())
                return "unknown key \"" + key + "\" in [" + Section + "]";
            error = reader->second(value, Config);
        }
        return error.empty() ? std::string() : "key \"" + key + "\": " + error;
    }

    const std::string& FileName;
    std::vector<ProfileEntry> Entries;
    BridgeConfig& Config;
    size_t LineNumber = 0;
    std::string Section;
    std::string SwitchSerial;
    std::set<std::string> SeenSections;
};

} // namespace

// An empty Include serves every serial, and Exclude wins over Include: with A in both, A is not
// served. Matching is exact and case-sensitive.
bool BridgeConfig::Serves(const std::string& serialNumber) const {
    const auto listed = [&](const std::vector<std::string>& list) {
        return std::find(list.begin(), list.end(), serialNumber) != list.end();
    };
    return (Include.empty() || listed(Include)) && !listed(Exclude);
}

SwitchSettings BridgeConfig::SettingsOf(const std::string& serialNumber) const {
    const auto found = Switches.find(serialNumber);
    // A serial without a switch section gets default SwitchSettings; its own minimum interval
    // overrides the bridge-wide one.
    SwitchSettings settings = found == Switches.end() ? SwitchSettings() : found->second;
    const auto interval = MinimumIntervals.find(serialNumber);
    settings.MinimumInterval = std::chrono::milliseconds(
        interval == MinimumIntervals.end() ? MinimumInterval : interval->second);
    return settings;
}

std::chrono::seconds BridgeConfig::CycleOffTimeOf(const std::string& serialNumber) const {
    const auto found = CycleOffTimes.find(serialNumber);
    // Without a cycleofftime in the switch's section the off time is 5 seconds.
    return found == CycleOffTimes.end() ? DefaultCycleOffTime : found->second;
}

// Keys are read first, then the checks between keys, then the defaults for Node and ClientId, and
// last the certificate and password paths are resolved against the file's folder.
std::string ParseBridgeConfig(const std::string& fileName, const std::string& bytes,
                              const BridgeHost& host, BridgeConfig& config) {
    Parser parser(fileName, bytes, config);
    std::string error = parser.Run();
    if (!error.empty())
        return error;
    // Each place looked up here was given whenever it is asked for, since Text rejects empty
    // values, so the line is the key's real line.
    const auto lineOf = [&](const char* place) { return parser.KeyLines[place]; };
    // Exactly one of CertFile and KeyFile given is an error, reported at the one that was given.
    if (config.CertFile.empty() != config.KeyFile.empty()) {
        const char* given = config.CertFile.empty() ? "broker/keyfile" : "broker/certfile";
        return parser.At(lineOf(given), "CertFile and KeyFile must be given together");
    }
    if (!config.CertFile.empty() && config.CAFile.empty())
        return parser.At(lineOf("broker/certfile"), "CertFile needs CAFile");
    if (!config.PasswordFile.empty() && config.User.empty())
        return parser.At(lineOf("broker/passwordfile"), "PasswordFile needs User");
    if (config.Node.empty()) {
        // The host name is the default Node only when it is a valid topic level; otherwise Node
        // must be set in [Bridge].
        if (!IsTopicLevel(host.HostName))
            return fileName + ": the host name \"" + host.HostName +
                   "\" cannot be a topic level; set Node in [Bridge]";
        config.Node = host.HostName;
    }
    // The system's bridge and each user's have ids of their own, and so has each machine that
    // was given a copy of one file: the broker drops a client when another connects with its
    // id.
    if (config.ClientId.empty()) {
        // With Node "kitchen" and user "root" this gives "pellora-mqtt-kitchen-root", followed by
        // "-" and MachineKey when one is known.
        config.ClientId = "pellora-mqtt-" + config.Node + "-" + host.UserName;
        if (!host.MachineKey.empty())
            config.ClientId += "-" + host.MachineKey;
    }
    for (std::string* path :
         {&config.CAFile, &config.CertFile, &config.KeyFile, &config.PasswordFile})
        *path = InFolderOf(fileName, *path);
    return {};
}

std::string ReadBridgeConfig(const std::string& fileName, bool missingIsDefault,
                             const BridgeHost& host, BridgeConfig& config) {
    const SmallFile file = ReadSmallFile(fileName, LongestConfigFile, true);
    // A missing file, when allowed, parses as empty text, so only the defaults derived from host
    // apply.
    if (file.OpenError == ENOENT && missingIsDefault)
        return ParseBridgeConfig(fileName, std::string(), host, config);
    // Any other read failure is reported with the file name in front.
    if (!file.Error.empty())
        return fileName + ": " + file.Error;
    return ParseBridgeConfig(fileName, file.Bytes, host, config);
}

} // namespace pellora

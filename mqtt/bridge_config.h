// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge's configuration file, in the profile-file format:
//   [Broker]  Host, Port, ClientId, Keepalive, CAFile, CertFile, KeyFile, User, PasswordFile
//   [Bridge]  Node, Prefix, DiscoveryPrefix, BirthTopic, Include, Exclude, MinimumInterval,
//             ConnectTimeout
//   [Switch <serial number>]  StartState, EndState, MinimumInterval, CycleOffTime
// Anything else is an error that names the file, the line and the key.
#pragma once

#include "access/switch_settings.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pellora {

struct BridgeConfig {
    std::string Host = "localhost";
    int Port = 1883;
    // "pellora-mqtt-" + Node + "-" + the user + "-" + the machine's key when not given
    std::string ClientId;
    int Keepalive = 60;
    std::string CAFile;
    std::string CertFile;
    std::string KeyFile;
    std::string User;
    std::string PasswordFile;

    std::string Node; // the host name when not given
    std::string Prefix = "pellora";
    std::string DiscoveryPrefix = "homeassistant";
    // Home Assistant's birth topic keeps its name whatever the discovery prefix.
    std::string BirthTopic = "homeassistant/status";
    std::vector<std::string> Include; // empty: every installed switch
    std::vector<std::string> Exclude;
    // The start and end states of each [Switch] section; its interval is in MinimumIntervals.
    std::map<std::string, SwitchSettings> Switches;
    // Milliseconds between two switchings by commands: the default, and per switch.
    int MinimumInterval = static_cast<int>(DefaultMinimumInterval.count());
    std::map<std::string, int> MinimumIntervals;
    // The off time of a power cycle by the switch's button (PRESS), per switch.
    std::map<std::string, std::chrono::seconds> CycleOffTimes;
    // Seconds a connection attempt may go unanswered (name look-up, TCP, CONNACK).
    int ConnectTimeout = 10;

    // Include and Exclude applied to a serial number.
    bool Serves(const std::string& serialNumber) const;
    // A switch's states and its interval, the default one when it has none of its own.
    SwitchSettings SettingsOf(const std::string& serialNumber) const;
    std::chrono::seconds CycleOffTimeOf(const std::string& serialNumber) const;
};

// Who runs the bridge where: the defaults of Node and ClientId come from it.
struct BridgeHost {
    std::string HostName;
    std::string UserName;
    // A value of this machine's own that tells nothing of its machine id; empty when the
    // machine has none.
    std::string MachineKey;
};

// Reads the file's bytes; an error text ("FILE:LINE: ...") when they are not a valid
// configuration, empty on success. Relative file names in it are taken from the file's folder.
std::string ParseBridgeConfig(const std::string& fileName, const std::string& bytes,
                              const BridgeHost& host, BridgeConfig& config);

// Reads the file; a missing file gives the defaults when missingIsDefault.
std::string ReadBridgeConfig(const std::string& fileName, bool missingIsDefault,
                             const BridgeHost& host, BridgeConfig& config);

} // namespace pellora

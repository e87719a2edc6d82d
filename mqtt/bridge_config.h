// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge's configuration file, in the profile-file format:
//   [Broker]  Host, Port, ClientId, Keepalive, CAFile, CertFile, KeyFile, User, PasswordFile
//   [Bridge]  Node, Prefix, DiscoveryPrefix, Include, Exclude
//   [Switch <serial number>]  StartState, EndState
// Anything else is an error that names the file, the line and the key.
#pragma once

#include "devlib/switch_connection.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pellora {

struct SwitchStates {
    PresetState StartState = PresetState::Unchanged;
    PresetState EndState = PresetState::Unchanged;
};

struct BridgeConfig {
    std::string Host = "localhost";
    int Port = 1883;
    std::string ClientId; // "pellora-mqtt-" + Node when not given
    int Keepalive = 60;
    std::string CAFile;
    std::string CertFile;
    std::string KeyFile;
    std::string User;
    std::string PasswordFile;

    std::string Node; // the host name when not given
    std::string Prefix = "pellora";
    std::string DiscoveryPrefix = "homeassistant";
    std::vector<std::string> Include; // empty: every installed switch
    std::vector<std::string> Exclude;
    std::map<std::string, SwitchStates> States;

    // Include and Exclude applied to a serial number.
    bool Serves(const std::string& serialNumber) const;
    SwitchStates StatesOf(const std::string& serialNumber) const;
};

// Reads the file's bytes; an error text ("FILE:LINE: ...") when they are not a valid
// configuration, empty on success. Relative file names in it are taken from the file's folder.
std::string ParseBridgeConfig(const std::string& fileName, const std::string& bytes,
                              const std::string& hostName, BridgeConfig& config);

// Reads the file; a missing file gives the defaults when missingIsDefault.
std::string ReadBridgeConfig(const std::string& fileName, bool missingIsDefault,
                             const std::string& hostName, BridgeConfig& config);

} // namespace pellora

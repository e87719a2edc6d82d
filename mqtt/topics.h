// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge's topic names. Serial numbers come from the device, so they reach a topic level
// or a discovery object id only escaped: letters, digits and "-" stay, every other byte
// becomes "_" and two upper-case hexadecimal digits. The mapping is one-to-one, so a command
// topic names exactly one serial number.
#pragma once

#include <optional>
#include <string>

namespace pellora {

std::string EscapeSerial(const std::string& serialNumber);
// The serial number of an escaped level; nothing when the level is not the exact escape of
// any serial number.
std::optional<std::string> UnescapeSerial(const std::string& level);

// Whether text can be one topic level of ours: not empty, no "/", "+", "#", blanks or control
// characters, plain ASCII.
bool IsTopicLevel(const std::string& text);
// Whether text can begin our topics: topic levels joined by "/", the first not starting
// with "$".
bool IsTopicPrefix(const std::string& text);

struct TopicNames {
    std::string Prefix;          // "pellora"
    std::string Node;            // the host name by default
    std::string DiscoveryPrefix; // "homeassistant"

    std::string BridgeStatus() const;
    // A random value of the bridge that serves this node, new at each start, retained: two
    // bridges given one node name see each other there.
    std::string BridgeInstance() const;
    // Where bridges before this one published their client id, retained; cleared once.
    std::string RetiredClientId() const;
    std::string SwitchTopic(const std::string& serialNumber, const char* leaf) const;
    std::string State(const std::string& serialNumber) const {
        return SwitchTopic(serialNumber, "state");
    }
    std::string Command(const std::string& serialNumber) const {
        return SwitchTopic(serialNumber, "set");
    }
    std::string Available(const std::string& serialNumber) const {
        return SwitchTopic(serialNumber, "available");
    }
    std::string CommandFilter() const;
    std::string ObjectId(const std::string& serialNumber) const;
    // The unique id of the switch's "Power cycle" button; no serial number's escape ends so.
    std::string ButtonId(const std::string& serialNumber) const;
    std::string DiscoveryConfig(const std::string& serialNumber) const;
    std::string ButtonDiscoveryConfig(const std::string& serialNumber) const;
    std::string DiscoveryFilter() const;

    // The serial number named by a command topic of this node; nothing for any other topic.
    std::optional<std::string> CommandSerial(const std::string& topic) const;
    // The serial number of a discovery config topic of ours, on any node.
    std::optional<std::string> DiscoverySerial(const std::string& topic) const;
};

} // namespace pellora

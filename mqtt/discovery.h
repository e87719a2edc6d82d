// SPDX-License-Identifier: GPL-3.0-or-later
// Home Assistant's discovery configs of one switch, as JSON: the switch itself, and its
// "Power cycle" button beside it on the same device.
#pragma once

#include "access/held_switch.h"
#include "mqtt/topics.h"

#include <string>

namespace pellora {

std::string DiscoveryPayload(const TopicNames& topics, const std::string& serialNumber,
                             const SwitchDescription& description);
// The button sends PRESS on the switch's command topic: a power cycle with the switch's
// configured off time.
std::string ButtonDiscoveryPayload(const TopicNames& topics, const std::string& serialNumber,
                                   const SwitchDescription& description);

// The state topic a config names; empty when the payload is no such config.
std::string StateTopicOf(const std::string& payload);

// Whether a retained config names this node's topics for the switch, so that it is ours to
// repeat or delete.
bool IsOwnConfig(const TopicNames& topics, const std::string& serialNumber,
                 const std::string& payload);

} // namespace pellora

// SPDX-License-Identifier: GPL-3.0-or-later
// Home Assistant's discovery config of one switch, as JSON.
#pragma once

#include "mqtt/switch_device.h"
#include "mqtt/topics.h"

#include <string>

namespace pellora {

// A JSON string literal, quotes included, of UTF-8 text.
std::string JsonString(const std::string& utf8);

std::string DiscoveryPayload(const TopicNames& topics, const std::string& serialNumber,
                             const SwitchDescription& description);

// What every payload of this node holds, so a retained config of ours is told from others'.
std::string DiscoveryMarker(const TopicNames& topics);

} // namespace pellora

// SPDX-License-Identifier: GPL-3.0-or-later
// Home Assistant's discovery config of one switch, as JSON.
#pragma once

#include "access/held_switch.h"
#include "mqtt/topics.h"

#include <string>

namespace pellora {

std::string DiscoveryPayload(const TopicNames& topics, const std::string& serialNumber,
                             const SwitchDescription& description);

// Whether a retained config names this node's topics for the switch, so that it is ours to
// repeat or delete.
bool IsOwnConfig(const TopicNames& topics, const std::string& serialNumber,
                 const std::string& payload);

} // namespace pellora

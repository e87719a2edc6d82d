// SPDX-License-Identifier: GPL-3.0-or-later
// What Home Assistant reads of one switch, as JSON: its discovery config, and its attributes
// (the last switching: state, time and cause).
#pragma once

#include "access/held_switch.h"
#include "access/switching_record.h"
#include "mqtt/topics.h"

#include <chrono>
#include <string>

namespace pellora {

std::string DiscoveryPayload(const TopicNames& topics, const std::string& serialNumber,
                             const SwitchDescription& description);

// {"state": "ON", "time": "2025-01-31T12:00:00Z", "cause": "mqtt", "cause_text": "..."} with
// the cause's process and topic as it has them.
std::string AttributesPayload(const SwitchingRecord& record,
                              std::chrono::system_clock::time_point time);

// The state topic a config names; empty when the payload is no such config.
std::string StateTopicOf(const std::string& payload);

// Whether a retained config names this node's topics for the switch, so that it is ours to
// repeat or delete.
bool IsOwnConfig(const TopicNames& topics, const std::string& serialNumber,
                 const std::string& payload);

} // namespace pellora

// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/discovery.h"

#include "common/product_info.h"
#include "common/text_encoding.h"

#include <nlohmann/json.hpp>

#include <ctime>

namespace pellora {

namespace {

using Json = nlohmann::ordered_json;

// Type and firmware are read only from a switch held here: the owner tells neither.
std::string ModelText(uint8_t type) {
    return type ? "Pellora switch type " + std::to_string(type) : "Pellora switch";
}

} // namespace

std::string DiscoveryPayload(const TopicNames& topics, const std::string& serialNumber,
                             const SwitchDescription& description) {
    const std::string serialText = Windows1252ToUtf8(serialNumber);
    const std::string id = topics.ObjectId(serialNumber);
    Json device = {
        {"identifiers", {id}},
        {"name", description.Name.empty() ? serialText : description.Name},
        {"manufacturer", MakerName},
        {"model", ModelText(description.Type)},
    };
    if (description.Firmware)
        device["sw_version"] = std::to_string(description.Firmware->Major) + "." +
                               std::to_string(description.Firmware->Minor) + "." +
                               std::to_string(description.Firmware->Revision);
    device["serial_number"] = serialText;
    const Json config = {
        {"unique_id", id},
        // The switch is its device's one entity: Home Assistant names it by the device.
        {"name", nullptr},
        {"state_topic", topics.State(serialNumber)},
        {"command_topic", topics.Command(serialNumber)},
        {"json_attributes_topic", topics.Attributes(serialNumber)},
        {"payload_on", "ON"},
        {"payload_off", "OFF"},
        {"availability",
         {{{"topic", topics.BridgeStatus()}}, {{"topic", topics.Available(serialNumber)}}}},
        {"availability_mode", "all"},
        {"device_class", "outlet"},
        {"device", device},
        {"origin",
         {{"name", "pellora-mqtt"},
          {"sw_version", PackageVersion},
          {"support_url", MakerHomepage}}},
    };
    return config.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string AttributesPayload(const SwitchingRecord& record,
                              std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char timeText[32];
    std::strftime(timeText, sizeof timeText, "%Y-%m-%dT%H:%M:%SZ", &utc);
    const SwitchingCause& cause = record.Cause;
    Json attributes = {{"state", record.On ? "ON" : "OFF"},
                       {"time", timeText},
                       {"cause", CauseName(cause.What)},
                       {"cause_text", CauseText(cause)}};
    if (cause.CallerProcess > 0)
        attributes["caller_pid"] = cause.CallerProcess;
    if (!cause.CallerCommand.empty())
        attributes["caller_command"] = cause.CallerCommand;
    if (!cause.Topic.empty())
        attributes["topic"] = cause.Topic;
    return attributes.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string StateTopicOf(const std::string& payload) {
    const Json config = Json::parse(payload, nullptr, false);
    if (!config.is_object())
        return {};
    const auto stateTopic = config.find("state_topic");
    return stateTopic != config.end() && stateTopic->is_string() ? stateTopic->get<std::string>()
                                                                 : std::string();
}

bool IsOwnConfig(const TopicNames& topics, const std::string& serialNumber,
                 const std::string& payload) {
    return StateTopicOf(payload) == topics.State(serialNumber);
}

} // namespace pellora

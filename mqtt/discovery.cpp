// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/discovery.h"

#include "common/product_info.h"
#include "common/text_encoding.h"

#include <nlohmann/json.hpp>

namespace pellora {

namespace {

using Json = nlohmann::ordered_json;

// Type and firmware are read only from a switch held here: the owner tells neither.
std::string ModelText(uint8_t type) {
    // A type of 0 gives the plain "Pellora switch"; 3 gives "Pellora switch type 3".
    return type ? "Pellora switch type " + std::to_string(type) : "Pellora switch";
}

// What the switch's entities share: their device, their availability and their origin.
struct EntityParts {
    Json Device;
    Json Availability;
    Json Origin;
};

EntityParts PartsOf(const TopicNames& topics, const std::string& serialNumber,
                    const SwitchDescription& description) {
    // Only the shown name and serial number are converted to UTF-8; identifiers and topics are
    // built from the raw serial number.
    const std::string serialText = Windows1252ToUtf8(serialNumber);
    Json device = {
        {"identifiers", {topics.ObjectId(serialNumber)}},
        {"name", description.Name.empty() ? serialText : description.Name},
        {"manufacturer", MakerName},
        {"model", ModelText(description.Type)},
    };
    // Without a known firmware the device has no sw_version; with major 1, minor 2 and revision 15
    // it reads "1.2.15".
    if (description.Firmware)
        device["sw_version"] = std::to_string(description.Firmware->Major) + "." +
                               std::to_string(description.Firmware->Minor) + "." +
                               std::to_string(description.Firmware->Revision);
    device["serial_number"] = serialText;
    // Two availability topics, the bridge's status and the switch's own; with "availability_mode"
    // set to "all" by both payloads, the entity is available only while both report it.
    return {
        device,
        {{{"topic", topics.BridgeStatus()}}, {{"topic", topics.Available(serialNumber)}}},
        {{"name", "pellora-mqtt"}, {"sw_version", PackageVersion}, {"support_url", MakerHomepage}}};
}

std::string Dumped(const Json& config) {
    // Compact output with no indent; strings that are not valid UTF-8 get replacement characters
    // instead of making dump throw.
    return config.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

// The unique_id is the same object id as the device's identifier, so the switch entity and its
// device share one key.
std::string DiscoveryPayload(const TopicNames& topics, const std::string& serialNumber,
                             const SwitchDescription& description) {
    const EntityParts parts = PartsOf(topics, serialNumber, description);
    return Dumped({
        {"unique_id", topics.ObjectId(serialNumber)},
        // The switch is its device's main entity: Home Assistant names it by the device.
        {"name", nullptr},
        {"state_topic", topics.State(serialNumber)},
        {"command_topic", topics.Command(serialNumber)},
        {"payload_on", "ON"},
        {"payload_off", "OFF"},
        {"availability", parts.Availability},
        {"availability_mode", "all"},
        {"device_class", "outlet"},
        {"device", parts.Device},
        {"origin", parts.Origin},
    });
}

// The button takes its own unique_id but the same device, so it shows beside the switch; it has no
// state topic and shares the switch's command topic.
std::string ButtonDiscoveryPayload(const TopicNames& topics, const std::string& serialNumber,
                                   const SwitchDescription& description) {
    const EntityParts parts = PartsOf(topics, serialNumber, description);
    return Dumped({
        {"unique_id", topics.ButtonId(serialNumber)},
        {"name", "Power cycle"},
        {"command_topic", topics.Command(serialNumber)},
        {"payload_press", "PRESS"},
        {"availability", parts.Availability},
        {"availability_mode", "all"},
        {"device_class", "restart"},
        {"device", parts.Device},
        {"origin", parts.Origin},
    });
}

std::string StateTopicOf(const std::string& payload) {
    // Parsing without exceptions: malformed text gives a discarded value, which is not an object,
    // so it ends as empty.
    const Json config = Json::parse(payload, nullptr, false);
    if (!config.is_object())
        return {};
    const auto stateTopic = config.find("state_topic");
    // A missing state_topic, or one that is not a string, also gives empty.
    return stateTopic != config.end() && stateTopic->is_string() ? stateTopic->get<std::string>()
                                                                 : std::string();
}

bool IsOwnConfig(const TopicNames& topics, const std::string& serialNumber,
                 const std::string& payload) {
    // Only the state topic is compared. The button's config has none, so StateTopicOf gives empty
    // for it.
    return StateTopicOf(payload) == topics.State(serialNumber);
}

} // namespace pellora

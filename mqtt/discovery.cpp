// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/discovery.h"

#include "common/product_info.h"
#include "common/text_encoding.h"

#include <cstdio>

namespace pellora {

namespace {

std::string Member(const char* name, const std::string& json) {
    return JsonString(name) + ":" + json;
}

// Empty members are left out.
std::string Object(std::initializer_list<std::string> members) {
    std::string json = "{";
    for (const std::string& member : members)
        if (!member.empty())
            json += (json.size() > 1 ? "," : "") + member;
    return json + "}";
}

// Type and firmware are read only from a switch held here: the owner tells neither.
std::string ModelText(uint8_t type) {
    return type ? "Pellora switch type " + std::to_string(type) : "Pellora switch";
}

std::string FirmwareMember(const std::optional<FirmwareVersion>& firmware) {
    if (!firmware)
        return std::string();
    return Member("sw_version", JsonString(std::to_string(firmware->Major) + "." +
                                           std::to_string(firmware->Minor) + "." +
                                           std::to_string(firmware->Revision)));
}

} // namespace

std::string JsonString(const std::string& utf8) {
    std::string json = "\"";
    for (char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            json += escaped;
        } else {
            json += c;
        }
    }
    return json + "\"";
}

std::string DiscoveryPayload(const TopicNames& topics, const std::string& serialNumber,
                             const SwitchDescription& description) {
    const std::string serialText = Windows1252ToUtf8(serialNumber);
    const std::string name = description.Name.empty() ? serialText : description.Name;
    const std::string id = JsonString(topics.ObjectId(serialNumber));
    return Object({
        Member("unique_id", id),
        Member("name", JsonString(name)),
        Member("state_topic", JsonString(topics.State(serialNumber))),
        Member("command_topic", JsonString(topics.Command(serialNumber))),
        Member("payload_on", JsonString("ON")),
        Member("payload_off", JsonString("OFF")),
        Member("availability",
               "[" + Object({Member("topic", JsonString(topics.BridgeStatus()))}) + "," +
                   Object({Member("topic", JsonString(topics.Available(serialNumber)))}) + "]"),
        Member("availability_mode", JsonString("all")),
        Member("device_class", JsonString("outlet")),
        Member("device", Object({
                             Member("identifiers", "[" + id + "]"),
                             Member("name", JsonString(name)),
                             Member("manufacturer", JsonString(MakerName)),
                             Member("model", JsonString(ModelText(description.Type))),
                             FirmwareMember(description.Firmware),
                             Member("serial_number", JsonString(serialText)),
                         })),
        Member("origin", Object({
                             Member("name", JsonString("pellora-mqtt")),
                             Member("sw_version", JsonString(PackageVersion)),
                             Member("support_url", JsonString(MakerHomepage)),
                         })),
    });
}

std::string DiscoveryMarker(const TopicNames& topics) {
    const std::string prefix = JsonString(topics.Prefix + "/" + topics.Node + "/");
    return Member("state_topic", prefix.substr(0, prefix.size() - 1));
}

} // namespace pellora

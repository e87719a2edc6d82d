// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/topics.h"

namespace pellora {

namespace {

const char* const HexDigits = "0123456789ABCDEF";
const std::string ObjectIdPrefix = "pellora_";

// "_" is not kept, so in an escaped serial number "_" always starts a three-character escape.
bool KeptAsIs(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The level between prefix + "/" and "/" + suffix, when topic has exactly that shape.
std::optional<std::string> LevelBetween(const std::string& topic, const std::string& prefix,
                                        const std::string& suffix) {
    const std::string head = prefix + "/";
    const std::string tail = "/" + suffix;
    // The topic must be longer than head plus tail, so the level is never empty. With prefix
    // "pellora/host" and suffix "set", "pellora/host/KV1/set" yields "KV1".
    if (topic.size() <= head.size() + tail.size() || topic.compare(0, head.size(), head) != 0 ||
        topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0)
        return std::nullopt;
    const std::string level = topic.substr(head.size(), topic.size() - head.size() - tail.size());
    // A slash means several levels, as in "pellora/host/a/b/set", which is not a command topic.
    if (level.find('/') != std::string::npos)
        return std::nullopt;
    return level;
}

} // namespace

std::string EscapeSerial(const std::string& serialNumber) {
    std::string escaped;
    for (char c : serialNumber) {
        if (KeptAsIs(c)) {
            escaped += c;
        } else {
            // The cast keeps bytes above 0x7f in 0 to 255 for the digit lookup. A blank (0x20)
            // becomes "_20" and "_" itself becomes "_5F".
            const auto byte = static_cast<unsigned char>(c);
            escaped += '_';
            escaped += HexDigits[byte >> 4];
            escaped += HexDigits[byte & 15];
        }
    }
    return escaped;
}

std::optional<std::string> UnescapeSerial(const std::string& level) {
    std::string serialNumber;
    for (size_t i = 0; i < level.size(); ++i) {
        if (level[i] != '_') {
            serialNumber += level[i];
            continue;
        }
        // Two characters must follow "_", so a level ending in "_4" is rejected.
        if (i + 2 >= level.size())
            return std::nullopt;
        const int high = HexValue(level[i + 1]);
        const int low = HexValue(level[i + 2]);
        // HexValue accepts only upper-case digits, so "_5f" is rejected.
        if (high < 0 || low < 0)
            return std::nullopt;
        serialNumber += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // Escaping the result again rejects levels that decode but are not the exact escape. "_41"
    // decodes to "A", whose escape is "A", so it fails; this keeps the mapping one-to-one. An
    // empty level is rejected too.
    if (serialNumber.empty() || EscapeSerial(serialNumber) != level)
        return std::nullopt;
    return serialNumber;
}

bool IsTopicLevel(const std::string& text) {
    if (text.empty())
        return false;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes up to 0x20 cover control characters and the blank, and bytes from 0x7f cover DEL
        // and everything outside ASCII.
        if (byte <= 0x20 || byte >= 0x7f || c == '/' || c == '+' || c == '#')
            return false;
    }
    return true;
}

bool IsTopicPrefix(const std::string& text) {
    // MQTT reserves topics that begin with "$" for the broker.
    if (text.empty() || text[0] == '$')
        return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = text.find('/', start);
        // When no slash is left, slash - start wraps around and substr takes the rest of the text.
        // An empty level, as in "a//b" or with a trailing "/", fails the check.
        if (!IsTopicLevel(text.substr(start, slash - start)))
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

std::string TopicNames::BridgeStatus() const {
    return Prefix + "/" + Node + "/status";
}

std::string TopicNames::BridgeInstance() const {
    return Prefix + "/" + Node + "/instance";
}

std::string TopicNames::RetiredClientId() const {
    return Prefix + "/" + Node + "/client_id";
}

std::string TopicNames::SwitchTopic(const std::string& serialNumber, const char* leaf) const {
    return Prefix + "/" + Node + "/" + EscapeSerial(serialNumber) + "/" + leaf;
}

std::string TopicNames::CommandFilter() const {
    // "+" matches one level, so this one subscription receives the set topics of every switch on
    // this node; CommandSerial then decodes each one.
    return Prefix + "/" + Node + "/+/set";
}

std::string TopicNames::ObjectId(const std::string& serialNumber) const {
    return ObjectIdPrefix + EscapeSerial(serialNumber);
}

std::string TopicNames::ButtonId(const std::string& serialNumber) const {
    // "_" is escaped in a serial number: "_cycle" cannot be part of one's escape.
    return ObjectId(serialNumber) + "_cycle";
}

std::string TopicNames::DiscoveryConfig(const std::string& serialNumber) const {
    return DiscoveryPrefix + "/switch/" + ObjectId(serialNumber) + "/config";
}

std::string TopicNames::ButtonDiscoveryConfig(const std::string& serialNumber) const {
    return DiscoveryPrefix + "/button/" + ObjectId(serialNumber) + "/config";
}

std::string TopicNames::DiscoveryFilter() const {
    // This filter also matches object ids from other sources; DiscoverySerial keeps only those
    // with our prefix.
    return DiscoveryPrefix + "/switch/+/config";
}

std::optional<std::string> TopicNames::CommandSerial(const std::string& topic) const {
    const auto level = LevelBetween(topic, Prefix + "/" + Node, "set");
    return level ? UnescapeSerial(*level) : std::nullopt;
}

std::optional<std::string> TopicNames::DiscoverySerial(const std::string& topic) const {
    const auto objectId = LevelBetween(topic, DiscoveryPrefix + "/switch", "config");
    if (!objectId || objectId->compare(0, ObjectIdPrefix.size(), ObjectIdPrefix) != 0)
        return std::nullopt;
    // For example, the object id "pellora_KV_20" gives the serial number "KV ".
    return UnescapeSerial(objectId->substr(ObjectIdPrefix.size()));
}

} // namespace pellora

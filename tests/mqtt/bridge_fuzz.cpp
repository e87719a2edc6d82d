// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for what reaches the bridge from outside. The first byte chooses:
// even - the rest is a configuration file; odd - a length byte and a topic, then a payload,
// handed to a bridge that holds two switches on the simulated bus (bit 1: retained).
// Nothing may crash, a configuration read must hold only valid values, and whatever the
// bridge publishes must stay inside its own topics.
#include "mqtt/bridge.h"
#include "mqtt/bridge_config.h"
#include "mqtt/topics.h"

#include <sanitizer/lsan_interface.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace pellora {

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

class CheckedSink : public MessageSink {
public:
    void Publish(const std::string& topic, const std::string& payload, bool retain) override {
        Check(retain);
        const bool ours = StartsWith(topic, "pellora/node1/");
        Check(ours || StartsWith(topic, "homeassistant/switch/pellora_"));
        if (ours && topic.size() > 6 && topic.compare(topic.size() - 6, 6, "/state") == 0)
            Check(payload == "ON" || payload == "OFF");
        for (char c : topic)
            Check(c != '+' && c != '#' && static_cast<unsigned char>(c) > 0x20);
    }
};

void CheckConfiguration(const std::string& bytes) {
    BridgeConfig config;
    if (!ParseBridgeConfig("/etc/pellora/mqtt.conf", bytes, {"host", "user"}, config).empty())
        return;
    Check(IsTopicLevel(config.Node) && IsTopicPrefix(config.Prefix) &&
          IsTopicPrefix(config.DiscoveryPrefix) && IsTopicPrefix(config.BirthTopic));
    Check(config.Port >= 1 && config.Port <= 65535);
    Check(config.Keepalive >= 5 && config.Keepalive <= 65535);
    Check(!config.Host.empty() && !config.ClientId.empty());
    for (const auto* list : {&config.Include, &config.Exclude})
        Check(std::none_of(list->begin(), list->end(),
                           [](const std::string& serial) { return serial.empty(); }));
    for (const auto& [serial, states] : config.Switches)
        for (PresetState state : {states.StartState, states.EndState})
            Check(state == PresetState::Off || state == PresetState::On ||
                  state == PresetState::Unchanged);
    Check(config.MinimumInterval >= 0 && config.MinimumInterval <= 600000);
    for (const auto& [serial, interval] : config.MinimumIntervals)
        Check(interval >= 0 && interval <= 600000);
}

Bridge& HeldSwitches() {
    static BridgeConfig config = [] {
        BridgeConfig c;
        c.Node = "node1";
        c.Include = {"KV000001", "S/+# 1"};
        return c;
    }();
    static CheckedSink sink;
    static PendingStepRecord steps("", "bridge");
    static Bridge bridge(config, sink, steps);
    return bridge;
}

} // namespace

// The switches are held for the whole run; the simulated libusb keeps its handles by number,
// where the leak checker cannot see them.

} // namespace pellora

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using namespace pellora;
    __lsan_disable();
    HeldSwitches().Start();
    __lsan_enable();
    HeldSwitches().Connected();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pellora;
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((mode & 1) == 0) {
        CheckConfiguration(bytes);
        return 0;
    }
    if (bytes.empty())
        return 0;
    const size_t topicLength = std::min<size_t>(static_cast<uint8_t>(bytes[0]), bytes.size() - 1);
    const std::string topic = bytes.substr(1, topicLength);
    const std::string payload = bytes.substr(1 + topicLength);
    if (const auto serial = UnescapeSerial(topic))
        Check(EscapeSerial(*serial) == topic);
    HeldSwitches().HandleMessage(topic, payload, (mode & 2) != 0);
    HeldSwitches().Tick();
    return 0;
}

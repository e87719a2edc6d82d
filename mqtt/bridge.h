// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge between this machine's switches and the broker: which switches it serves, what
// it publishes about them, and what it does with the messages that arrive. Broker and device
// are reached through MessageSink and SwitchDevice, so the logic here runs the same whether
// the broker is connected or not.
#pragma once

#include "mqtt/bridge_config.h"
#include "mqtt/message_sink.h"
#include "mqtt/switch_device.h"
#include "mqtt/topics.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellora {

class Bridge {
public:
    Bridge(const BridgeConfig& config, MessageSink& sink);

    const TopicNames& Topics() const { return topics; }
    // Topic filters to subscribe to on each connection.
    std::vector<std::string> Subscriptions() const;

    // Finds the served switches and holds those that can be held.
    void Start();
    // A switch was plugged in or unplugged somewhere: follows every served switch.
    void DeviceChanged();
    // A connection to the broker is up: publishes everything retained anew.
    void Connected();
    void HandleMessage(const std::string& topic, const std::string& payload, bool retained);
    // The owner of the switches on the session bus came or left: follows every served switch.
    void OwnerChanged();
    // A switch the owner holds changed state, or was connected or lost there.
    void StateChangedAtOwner(const std::string& serialNumber, bool on);
    void ConnectionChangedAtOwner(const std::string& serialNumber, bool connected);
    // Lets every switch go (applying end states) and tells the broker.
    void Stop();

private:
    struct ServedSwitch {
        std::unique_ptr<SwitchDevice> Device;
        // Known once the switch was held in this run; no discovery config before.
        std::optional<SwitchDescription> Description;
        std::string LastFailure;
    };

    void AddServedSwitches();
    ServedSwitch* Find(const std::string& serialNumber);
    void TryToHold(ServedSwitch& served);
    void LetGo(ServedSwitch& served, const char* why);
    void PublishAvailability(const ServedSwitch& served);
    void PublishState(ServedSwitch& served);
    void PublishState(const ServedSwitch& served, bool on);
    void PublishDiscovery(const ServedSwitch& served);
    void Command(const std::string& serialNumber, const std::string& payload);
    void ForgetForeignConfig(const std::string& topic, const std::string& payload);

    const BridgeConfig& config;
    MessageSink& sink;
    TopicNames topics;
    std::vector<ServedSwitch> switches;
};

} // namespace pellora

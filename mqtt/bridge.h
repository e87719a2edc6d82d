// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge between this machine's switches and the broker: which switches it serves, what
// it publishes about them, and what it does with the messages that arrive. Broker and device
// are reached through MessageSink and SwitchDevice, so the logic here runs the same whether
// the broker is connected or not.
#pragma once

#include "access/paced_switching.h"
#include "mqtt/bridge_config.h"
#include "mqtt/message_sink.h"
#include "mqtt/switch_device.h"
#include "mqtt/topics.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellora {

// The longest message the bridge reads, topic and payload; the broker link takes somewhat
// longer packets (LongestPacket): one message must not exhaust a small machine.
constexpr size_t LongestMessage = 64 * 1024;

class Bridge {
public:
    using Clock = PacedSwitching::Clock;
    Bridge(const BridgeConfig& config, MessageSink& sink,
           std::function<Clock::time_point()> now = Clock::now);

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
    // Milliseconds until a command that waits for its switch's minimum interval is due; -1
    // while none waits.
    int MillisecondsToNextWork() const;
    // Carries out the waiting commands whose time has come.
    void CarryOutDueCommands();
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
        // Commands for a switch held here; the owner keeps the interval of those it holds.
        PacedSwitching Pace;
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
    void Switch(ServedSwitch& served, bool on);
    // The subscription a topic came by, for a log line that does not repeat what came.
    std::string ShapeOf(const std::string& topic) const;
    void ForgetForeignConfig(const std::string& topic, const std::string& payload);

    const BridgeConfig& config;
    MessageSink& sink;
    std::function<Clock::time_point()> now;
    TopicNames topics;
    std::vector<ServedSwitch> switches;
};

} // namespace pellora

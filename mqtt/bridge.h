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

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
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
    // Carries out the waiting commands whose time has come.
    void CarryOutDueCommands();
    // The owner of the switches on the session bus came or left: follows every served switch.
    void OwnerChanged();
    // A switch the owner holds changed state, or was connected or lost there.
    void StateChangedAtOwner(const std::string& serialNumber, bool on);
    void ConnectionChangedAtOwner(const std::string& serialNumber, bool connected);
    // Milliseconds until Tick has work (a command that waited for its switch's minimum
    // interval, or another attempt to reach a switch); -1 for none.
    int MillisecondsToNextWork() const;
    // Tries again to reach the switches whose time has come, then carries out due commands.
    void Tick();
    // Lets every switch go (applying end states) and tells the broker.
    void Stop();

private:
    // Whose config for a switch the broker retains, as far as this connection has seen.
    enum class ConfigOwner { Unknown, Ours, OtherNode };

    // Attempts to reach a switch again, each wait twice the one before up to Longest; none
    // after Until when that is set.
    struct Retry {
        std::optional<Clock::time_point> Next;
        Clock::duration Delay{};
        Clock::duration Longest{};
        std::optional<Clock::time_point> Until;
    };

    struct ServedSwitch {
        std::unique_ptr<SwitchDevice> Device;
        // Known once the switch was held in this run; no discovery config before.
        std::optional<SwitchDescription> Description;
        std::string LastFailure;
        // Commands for a switch held here; the owner keeps the interval of those it holds.
        PacedSwitching Pace;
        // Held, but its last request failed: offline until it answers again.
        bool Silent = false;
        ConfigOwner RetainedConfig = ConfigOwner::Unknown;
        // Another config over ours was overwritten since the last birth or connection.
        bool ConfigReclaimed = false;
        Retry Attempts;
    };

    void AddServedSwitches();
    ServedSwitch* Find(const std::string& serialNumber);
    bool TryToHold(ServedSwitch& served);
    void LetGo(ServedSwitch& served, const char* why);
    // After a failed request: offline, and tried again until it answers.
    void RequestFailed(ServedSwitch& served);
    // One request to a silent switch; true once it answers again.
    bool Probe(ServedSwitch& served);
    void KeepTrying(ServedSwitch& served, Clock::duration first, Clock::duration longest,
                    std::optional<Clock::duration> forHowLong);
    bool Available(const ServedSwitch& served) const;
    void PublishAvailability(const ServedSwitch& served);
    void PublishState(ServedSwitch& served);
    void PublishState(const ServedSwitch& served, bool on);
    // A config is announced while the switch is held here, or while the retained one is
    // still ours.
    bool Announces(const ServedSwitch& served) const;
    void PublishDiscovery(const ServedSwitch& served);
    void AnnounceAll();
    void BirthOfHomeAssistant();
    void Command(const std::string& serialNumber, const std::string& payload);
    void Switch(ServedSwitch& served, bool on);
    // The subscription a topic came by, for a log line that does not repeat what came.
    std::string ShapeOf(const std::string& topic) const;
    void ForgetForeignConfig(const std::string& topic, const std::string& payload);
    void RetainedConfigSeen(const std::string& topic, const std::string& payload);
    // A held switch's retained config is another's or malformed: announced again, once
    // between two births or connections, so that two nodes with one serial number settle.
    void ReclaimConfig(ServedSwitch& served, const std::string& payload);
    void NodeStatusSeen(const std::string& payload, bool retained);
    void NodeInstanceSeen(const std::string& instance, bool retained);

    const BridgeConfig& config;
    MessageSink& sink;
    std::function<Clock::time_point()> now;
    TopicNames topics;
    std::vector<ServedSwitch> switches;
    std::optional<Clock::time_point> lastBirthAnswered;
    // A random value of this run, announced on the node's instance topic: two bridges given
    // one node name see each other there without telling their client ids.
    const std::string instance;
    // The node's status as the broker retained it when this connection subscribed.
    std::string statusAtSubscription;
    // Instances of other bridges that were given this node's name (a few at most).
    std::set<std::string> sameNodeBridges;
    std::string lastInstanceSeen;
    bool retiredClientIdCleared = false;
};

} // namespace pellora

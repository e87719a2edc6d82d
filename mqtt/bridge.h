// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge between this machine's switches and the broker: which switches it serves, what
// it publishes about them, and what it does with the messages that arrive. The broker is reached
// through MessageSink; a switch is held here by the owner core (access/held_switch.h), or
// reached through its owner (access/switch_access.h) while the tray holds it: a switch the tray
// uses is the tray's while it is on the session bus, and handed over to it when it comes. No
// request to the tray is waited for. The logic here runs the same whether the broker is
// connected or not.
#pragma once

#include "access/held_switch.h"
#include "access/pending_step_record.h"
#include "access/switch_access.h"
#include "mqtt/bridge_config.h"
#include "mqtt/message_sink.h"
#include "mqtt/remote_command.h"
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
    using Clock = HeldSwitch::Clock;
    // steps keeps the pending steps of timed actions for the next run.
    Bridge(const BridgeConfig& config, MessageSink& sink, PendingStepRecord& steps,
           std::function<Clock::time_point()> now = Clock::now);

    const TopicNames& Topics() const { return topics; }
    // Topic filters to subscribe to on each connection.
    std::vector<std::string> Subscriptions() const;

    // Finds the served switches, holds those that can be held, and takes over the steps of
    // timed actions that the last run recorded (steps) and did not make.
    void Start();
    // A switch was plugged in or unplugged somewhere: follows every served switch.
    void DeviceChanged();
    // A connection to the broker is up: publishes everything retained anew.
    void Connected();
    void HandleMessage(const std::string& topic, const std::string& payload, bool retained);
    // The owner of the switches on the session bus came (present) or left: a switch the owner
    // uses is its to hold while it is on the bus, and the bridge's otherwise.
    void OwnerChanged(bool present);
    // A switch the owner holds changed state, or was connected or lost there.
    void StateChangedAtOwner(const std::string& serialNumber, bool on);
    void ConnectionChangedAtOwner(const std::string& serialNumber, bool connected);
    // When Tick has work (a command that waited for its switch's minimum interval, another
    // attempt to reach a switch, a hand-over's end, or to ask the owner again); nothing while
    // there is none.
    std::optional<Clock::time_point> Deadline() const;
    // Carries out the waiting commands and the attempts to reach a switch whose time has come.
    void Tick();
    // Lets every switch go (applying end states) and tells the broker.
    void Stop();

private:
    // Whose config for a switch the broker retains, as far as this connection has seen.
    enum class ConfigOwner { Unknown, Ours, OtherNode };

    struct ServedSwitch {
        // Held here, or tried: the core keeps the interval, presence and attempts. Lent while
        // the owner uses the switch.
        std::unique_ptr<HeldSwitch> Held;
        // The owner holds the switch: it keeps all that, and tells its state (OwnerState).
        bool AtOwner = false;
        std::optional<bool> OwnerState;
        // Passing between the owner and the bridge, either way, since then: neither holds it
        // yet, and a command waits for whichever takes it (HandOverLongest at most).
        std::optional<Clock::time_point> HandOverSince;
        // The latest command that came during the hand-over.
        std::optional<SwitchCommand> Passing;
        // Known once the switch was held in this run; no discovery config before.
        std::optional<SwitchDescription> Description;
        ConfigOwner RetainedConfig = ConfigOwner::Unknown;
        // Another config over ours was overwritten since the last birth or connection.
        bool ConfigReclaimed = false;

        const std::string& SerialNumber() const { return Held->SerialNumber(); }
        bool IsHeld() const { return AtOwner || HandOverSince || Held->Held(); }
        // A command is carried out, or waits for the owner that is taking the switch.
        bool Available() const { return AtOwner || HandOverSince || Held->Answering(); }
    };

    // The owner's list of used switches, asked one question at a time: when the owner comes,
    // when it tells of a switch, and again after an unanswered question.
    struct OwnerQuestion {
        // Answers to a question of an owner that has left since are no answers.
        unsigned Owner = 0;
        bool Asked = false;
        bool AskAgain = false;
        std::optional<Clock::time_point> Next;
        Clock::duration Delay{};
    };

    void AddServedSwitches();
    ServedSwitch* Find(const std::string& serialNumber);
    void AskOwner();
    void OwnerAnswered(unsigned owner, const OwnerList& listed);
    // What the owner says of one switch it uses.
    void UsedByOwner(ServedSwitch& served, bool connected, std::optional<bool> on);
    void AtOwnerNow(ServedSwitch& served);
    void LostAtOwner(ServedSwitch& served, const char* why);
    // Held here again: the owner no longer uses the switch or has left.
    void TakeBack(ServedSwitch& served);
    // The command that came during a hand-over, by whoever holds the switch now.
    void CarryOutPassing(ServedSwitch& served);
    // A hand-over that took too long: the switch is nobody's.
    void EndHandOver(ServedSwitch& served);
    void SendCommand(ServedSwitch& served, SwitchCommand command);
    void ReachChanged(const std::string& serialNumber, HeldSwitch::Reach reach,
                      const std::string& why);
    // A switching the switch confirmed.
    void Switched(const std::string& serialNumber);
    void NowAvailable(ServedSwitch& served);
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
    // A power cycle or a timed on, here or through the owner.
    void StartTimed(ServedSwitch& served, const RemoteCommand& command);
    void ResumeRecordedSteps();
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
    PendingStepRecord& steps;
    std::function<Clock::time_point()> now;
    TopicNames topics;
    std::vector<ServedSwitch> switches;
    std::optional<Clock::time_point> lastBirthAnswered;
    // A random value of this run, announced on the node's instance topic: two bridges given
    // one node name see each other there without telling their client ids.
    const std::string instance;
    OwnerQuestion ownerQuestion;
    // The node's status as the broker retained it when this connection subscribed.
    std::string statusAtSubscription;
    // Instances of other bridges that were given this node's name (a few at most).
    std::set<std::string> sameNodeBridges;
    std::string lastInstanceSeen;
    bool retiredClientIdCleared = false;
};

} // namespace pellora

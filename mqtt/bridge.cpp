// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/bridge.h"

#include "common/ascii.h"
#include "devlib/installed_switches.h"
#include "mqtt/discovery.h"
#include "platform/log.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace pellora {

namespace {

using namespace std::chrono_literals;

const char* const Online = "online";
const char* const Offline = "offline";

// A process that ends or leaves the bus lets its switches go a moment later: the owner's
// switches are tried again that long.
constexpr auto ClaimRetryFirst = 100ms;
constexpr auto ClaimRetryLongest = 1s;
constexpr auto ClaimRetryFor = 10s;
// A switch that stopped answering is tried again until it answers.
constexpr auto AnswerRetryFirst = 1s;
constexpr auto AnswerRetryLongest = 30s;
// Births closer together than this are answered once.
constexpr auto BirthWindow = 5s;
// Other bridges of this node that are told of in the log; more are a flood.
constexpr size_t MostSameNodeBridges = 8;

std::string RandomInstance() {
    std::random_device source;
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", source(), source());
    return text;
}

} // namespace

Bridge::Bridge(const BridgeConfig& config, MessageSink& sink,
               std::function<Clock::time_point()> now)
    : config(config), sink(sink),
      now(std::move(now)), topics{config.Prefix, config.Node, config.DiscoveryPrefix},
      instance(RandomInstance()) {}

std::vector<std::string> Bridge::Subscriptions() const {
    // The node's status and instance come first, so that another bridge of this node is known
    // before any config that names the node.
    return {topics.BridgeStatus(), topics.BridgeInstance(), topics.CommandFilter(),
            config.BirthTopic, topics.DiscoveryFilter()};
}

void Bridge::Start() {
    AddServedSwitches();
    for (ServedSwitch& served : switches)
        TryToHold(served);
}

void Bridge::DeviceChanged() {
    AddServedSwitches();
    for (ServedSwitch& served : switches) {
        if (!served.Device->IsHeld())
            TryToHold(served);
        else if (served.Silent)
            Probe(served);
        else if (!served.Device->StillPresent())
            LetGo(served, "unplugged");
    }
}

void Bridge::OwnerChanged() {
    for (ServedSwitch& served : switches) {
        if (served.Device->ThroughOwner() && !served.Device->StillPresent())
            LetGo(served, "its owner let it go");
        // An owner that left may still be letting its switches go.
        if (!served.Device->IsHeld() && !TryToHold(served))
            KeepTrying(served, ClaimRetryFirst, ClaimRetryLongest, ClaimRetryFor);
    }
}

void Bridge::StateChangedAtOwner(const std::string& serialNumber, bool on) {
    ServedSwitch* served = Find(serialNumber);
    if (served && served->Device->ThroughOwner())
        PublishState(*served, on);
}

void Bridge::ConnectionChangedAtOwner(const std::string& serialNumber, bool connected) {
    ServedSwitch* served = Find(serialNumber);
    if (!served)
        return;
    // A switch the owner lost may be lent to another program: it is not taken here until the
    // next device or owner change.
    if (!connected && served->Device->ThroughOwner())
        LetGo(*served, "its owner lost it");
    else if (connected && !served->Device->IsHeld())
        TryToHold(*served);
}

void Bridge::Connected() {
    // Bridges before this one told their client id to anyone; another client that took it
    // made them lose the broker.
    if (!retiredClientIdCleared)
        sink.Publish(topics.RetiredClientId(), std::string(), true);
    retiredClientIdCleared = true;
    statusAtSubscription.clear();
    sink.Publish(topics.BridgeInstance(), instance, true);
    sink.Publish(topics.BridgeStatus(), Online, true);
    // What is retained may have changed while the connection was down.
    for (ServedSwitch& served : switches) {
        served.RetainedConfig = ConfigOwner::Unknown;
        served.ConfigReclaimed = false;
    }
    for (ServedSwitch& served : switches) {
        PublishDiscovery(served);
        PublishAvailability(served);
        if (Available(served))
            PublishState(served);
    }
}

void Bridge::HandleMessage(const std::string& topic, const std::string& payload, bool retained) {
    if (topic.size() + payload.size() > LongestMessage) {
        Log(LogLevel::Warning, "dropped a message of " + std::to_string(payload.size()) +
                                   " bytes on " + ShapeOf(topic));
        return;
    }
    if (const auto serialNumber = topics.CommandSerial(topic)) {
        // A retained command is an old one: carrying it out at each start would switch
        // without anyone asking.
        if (retained)
            Log(LogLevel::Warning, "ignored a retained command on " + Printable(topic));
        else
            Command(*serialNumber, payload);
    } else if (topic == config.BirthTopic) {
        if (payload == Online)
            BirthOfHomeAssistant();
    } else if (topics.DiscoverySerial(topic)) {
        RetainedConfigSeen(topic, payload);
    } else if (topic == topics.BridgeStatus()) {
        NodeStatusSeen(payload, retained);
    } else if (topic == topics.BridgeInstance()) {
        NodeInstanceSeen(payload, retained);
    } else if (topic.size() > 4 && topic.compare(topic.size() - 4, 4, "/set") == 0) {
        // The command filter matched, but the level is no serial number's escape.
        Log(LogLevel::Warning, "ignored a command for no switch: " + Printable(topic));
    }
}

int Bridge::MillisecondsToNextWork() const {
    std::optional<Clock::time_point> soonest;
    for (const ServedSwitch& served : switches) {
        if (const auto deadline = served.Pace.Deadline())
            soonest = soonest ? std::min(*soonest, *deadline) : *deadline;
        if (served.Attempts.Next)
            soonest = soonest ? std::min(*soonest, *served.Attempts.Next) : *served.Attempts.Next;
    }
    return soonest ? MillisecondsUntil(*soonest, now()) : -1;
}

void Bridge::CarryOutDueCommands() {
    for (ServedSwitch& served : switches) {
        if (!served.Device->IsHeld() || served.Device->ThroughOwner() || served.Silent)
            continue;
        if (const auto on = served.Pace.Due(now()))
            Switch(served, *on);
    }
}

std::string Bridge::ShapeOf(const std::string& topic) const {
    if (topics.CommandSerial(topic))
        return topics.CommandFilter();
    if (topics.DiscoverySerial(topic))
        return topics.DiscoveryFilter();
    if (topic == config.BirthTopic)
        return topic;
    return "a topic of " + std::to_string(topic.size()) + " bytes";
}

void Bridge::Tick() {
    const Clock::time_point time = now();
    for (ServedSwitch& served : switches) {
        Retry& attempts = served.Attempts;
        if (!attempts.Next || *attempts.Next > time)
            continue;
        if (Available(served)) {
            attempts.Next.reset();
            continue;
        }
        // Each of these says itself when to try next once it succeeded.
        if (served.Device->IsHeld() ? Probe(served) : TryToHold(served))
            continue;
        attempts.Delay = std::min(attempts.Delay * 2, attempts.Longest);
        attempts.Next = now() + attempts.Delay;
        if (attempts.Until && *attempts.Next > *attempts.Until)
            attempts.Next.reset(); // from now on, at device and owner changes only
    }
    CarryOutDueCommands();
}

void Bridge::Stop() {
    for (ServedSwitch& served : switches) {
        if (served.Device->IsHeld())
            served.Device->Release();
        sink.Publish(topics.Available(served.Device->SerialNumber()), Offline, true);
    }
    // Another bridge of this node may have announced itself since.
    if (lastInstanceSeen == instance)
        sink.Publish(topics.BridgeInstance(), std::string(), true);
    sink.Publish(topics.BridgeStatus(), Offline, true);
}

void Bridge::AddServedSwitches() {
    // The list of installed switches grows when a switch is plugged in for the first time.
    const std::vector<std::string> wanted =
        config.Include.empty() ? ReadInstalledSwitches() : config.Include;
    for (const std::string& serialNumber : wanted) {
        if (!config.Serves(serialNumber) || Find(serialNumber))
            continue;
        const SwitchStates states = config.StatesOf(serialNumber);
        ServedSwitch& served = switches.emplace_back();
        served.Device =
            std::make_unique<SwitchDevice>(serialNumber, states.StartState, states.EndState);
        served.Pace = PacedSwitching(config.MinimumIntervalOf(serialNumber));
        PublishAvailability(served);
    }
}

Bridge::ServedSwitch* Bridge::Find(const std::string& serialNumber) {
    for (ServedSwitch& served : switches)
        if (served.Device->SerialNumber() == serialNumber)
            return &served;
    return nullptr;
}

bool Bridge::TryToHold(ServedSwitch& served) {
    const std::string& serialNumber = served.Device->SerialNumber();
    std::string reason;
    if (!served.Device->Hold(reason)) {
        if (reason != served.LastFailure)
            Log(LogLevel::Warning,
                "switch " + Printable(serialNumber) + " is unavailable: " + reason);
        served.LastFailure = reason;
        return false;
    }
    served.LastFailure.clear();
    served.Silent = false;
    served.Attempts.Next.reset();
    served.Description = served.Device->Describe();
    Log(LogLevel::Notice, "switch " + Printable(serialNumber) + " is available" +
                              (served.Device->ThroughOwner() ? " through its owner" : ""));
    // Served here now: announced again, even over another node's config.
    served.RetainedConfig = ConfigOwner::Unknown;
    PublishDiscovery(served);
    PublishState(served);
    PublishAvailability(served);
    return true;
}

void Bridge::LetGo(ServedSwitch& served, const char* why) {
    served.Device->Release();
    served.Silent = false;
    Log(LogLevel::Warning,
        "switch " + Printable(served.Device->SerialNumber()) + " is unavailable: " + why);
    // Carried out when the switch is back, it would be a command from the past.
    if (served.Pace.Drop())
        Log(LogLevel::Warning, "dropped the command that waited for switch " +
                                   Printable(served.Device->SerialNumber()));
    PublishAvailability(served);
}

void Bridge::RequestFailed(ServedSwitch& served) {
    bool gone = false;
    if (served.Device->ReadState(&gone))
        return; // it answers after all
    if (gone) {
        LetGo(served, "it left the bus");
    } else if (!served.Silent) {
        served.Silent = true;
        Log(LogLevel::Warning, "switch " + Printable(served.Device->SerialNumber()) +
                                   " is unavailable: it stopped answering");
        PublishAvailability(served);
    }
    KeepTrying(served, AnswerRetryFirst, AnswerRetryLongest, std::nullopt);
}

bool Bridge::Probe(ServedSwitch& served) {
    bool gone = false;
    const std::optional<bool> state = served.Device->ReadState(&gone);
    if (!state) {
        if (gone) {
            LetGo(served, "it left the bus");
            return TryToHold(served);
        }
        return false;
    }
    served.Silent = false;
    served.Attempts.Next.reset();
    Log(LogLevel::Notice, "switch " + Printable(served.Device->SerialNumber()) + " answers again");
    PublishState(served, *state);
    PublishAvailability(served);
    return true;
}

void Bridge::KeepTrying(ServedSwitch& served, Clock::duration first, Clock::duration longest,
                        std::optional<Clock::duration> forHowLong) {
    const Clock::time_point time = now();
    Retry& attempts = served.Attempts;
    attempts.Delay = first;
    attempts.Longest = longest;
    attempts.Next = time + first;
    attempts.Until.reset();
    if (forHowLong)
        attempts.Until = time + *forHowLong;
}

bool Bridge::Available(const ServedSwitch& served) const {
    return served.Device->IsHeld() && !served.Silent;
}

void Bridge::PublishAvailability(const ServedSwitch& served) {
    sink.Publish(topics.Available(served.Device->SerialNumber()),
                 Available(served) ? Online : Offline, true);
}

void Bridge::PublishState(ServedSwitch& served) {
    const std::optional<bool> state = served.Device->ReadState();
    if (!state) {
        Log(LogLevel::Warning, "switch " + Printable(served.Device->SerialNumber()) +
                                   " did not report its state; the last one published stands");
        RequestFailed(served);
        return;
    }
    PublishState(served, *state);
}

void Bridge::PublishState(const ServedSwitch& served, bool on) {
    sink.Publish(topics.State(served.Device->SerialNumber()), on ? "ON" : "OFF", true);
}

bool Bridge::Announces(const ServedSwitch& served) const {
    if (!served.Description)
        return false;
    return served.Device->IsHeld() || served.RetainedConfig == ConfigOwner::Ours;
}

void Bridge::PublishDiscovery(const ServedSwitch& served) {
    if (Announces(served))
        sink.Publish(topics.DiscoveryConfig(served.Device->SerialNumber()),
                     DiscoveryPayload(topics, served.Device->SerialNumber(), *served.Description),
                     true);
}

void Bridge::BirthOfHomeAssistant() {
    // A storm of births (a restart loop, or anyone publishing on the topic) costs one round.
    const Clock::time_point time = now();
    if (lastBirthAnswered && time - *lastBirthAnswered < BirthWindow)
        return;
    lastBirthAnswered = time;
    for (ServedSwitch& served : switches) {
        served.ConfigReclaimed = false;
        PublishDiscovery(served);
    }
}

void Bridge::Command(const std::string& serialNumber, const std::string& payload) {
    ServedSwitch* served = Find(serialNumber);
    const std::string name = Printable(serialNumber);
    if (payload != "ON" && payload != "OFF" && payload != "TOGGLE") {
        Log(LogLevel::Warning, "ignored command \"" + Printable(payload) + "\" for switch " + name +
                                   ": only ON, OFF and TOGGLE are accepted");
        return;
    }
    if (!served) {
        Log(LogLevel::Warning,
            "ignored command " + payload + " for switch " + name + ", which is not served here");
        return;
    }
    if (!Available(*served)) {
        Log(LogLevel::Warning,
            "ignored command " + payload + " for switch " + name + ", which is unavailable");
        return;
    }
    const SwitchCommand command = payload == "ON"    ? SwitchCommand::On
                                  : payload == "OFF" ? SwitchCommand::Off
                                                     : SwitchCommand::Toggle;
    if (served->Device->ThroughOwner()) {
        // The owner keeps the switch's interval and signals the state it sets, which is
        // published then; the bridge goes on meanwhile.
        const auto failed = [payload, name](bool carriedOut) {
            if (!carriedOut)
                Log(LogLevel::Error,
                    "command " + payload + " for switch " + name + " failed at its owner");
        };
        if (!served->Device->CommandThroughOwner(command, failed))
            failed(false);
        return;
    }
    const auto decision = served->Pace.Command(
        command, [served] { return served->Device->ReadState(); }, now());
    if (!decision) {
        Log(LogLevel::Warning,
            "ignored command TOGGLE for switch " + name + ", which did not report its state");
        RequestFailed(*served);
        return;
    }
    if (decision->Now)
        Switch(*served, decision->Target);
}

void Bridge::Switch(ServedSwitch& served, bool on) {
    const bool done = served.Device->SetState(on);
    served.Pace.Switched(now());
    if (!done) {
        Log(LogLevel::Error, std::string("command ") + (on ? "ON" : "OFF") + " for switch " +
                                 Printable(served.Device->SerialNumber()) + " failed");
        RequestFailed(served);
        return;
    }
    PublishState(served);
}

void Bridge::RetainedConfigSeen(const std::string& topic, const std::string& payload) {
    const std::string serialNumber = *topics.DiscoverySerial(topic);
    const bool ours = !payload.empty() && IsOwnConfig(topics, serialNumber, payload);
    if (ServedSwitch* served = Find(serialNumber)) {
        const ConfigOwner owner = payload.empty() ? ConfigOwner::Unknown
                                  : ours          ? ConfigOwner::Ours
                                                  : ConfigOwner::OtherNode;
        if (!ours && served->Device->IsHeld() && served->Description) {
            ReclaimConfig(*served, payload);
        } else if (owner == ConfigOwner::OtherNode && served->RetainedConfig != owner) {
            Log(LogLevel::Notice,
                "switch " + Printable(serialNumber) +
                    " is announced by another node; it is no longer announced here");
        }
        served->RetainedConfig = owner;
        return;
    }
    // Only configs that name this node's topics are ours to delete, and none while another
    // bridge was given this node's name: they may be its own.
    if (!ours || !sameNodeBridges.empty())
        return;
    Log(LogLevel::Info, "deleting the discovery config of switch " + Printable(serialNumber) +
                            ", which is no longer served");
    sink.Publish(topic, std::string(), true);
}

void Bridge::ReclaimConfig(ServedSwitch& served, const std::string& payload) {
    if (served.ConfigReclaimed)
        return;
    served.ConfigReclaimed = true;
    const std::string name = Printable(served.Device->SerialNumber());
    const std::string otherState = StateTopicOf(payload);
    if (payload.empty())
        Log(LogLevel::Notice,
            "the discovery config of switch " + name + ", held here, was deleted; announced again");
    else if (otherState.empty())
        Log(LogLevel::Notice, "the discovery config of switch " + name +
                                  ", held here, was replaced by one that is no config of this "
                                  "bridge; announced again");
    else
        Log(LogLevel::Notice, "the discovery config of switch " + name +
                                  ", held here, was replaced by one for " + Printable(otherState) +
                                  "; announced again");
    PublishDiscovery(served);
}

void Bridge::NodeStatusSeen(const std::string& payload, bool retained) {
    if (retained)
        statusAtSubscription = payload;
}

void Bridge::NodeInstanceSeen(const std::string& seen, bool retained) {
    lastInstanceSeen = seen;
    // A retained instance is another bridge's only while the node was online before this
    // connection: the last will says when its bridge left.
    if (seen.empty() || seen == instance || (retained && statusAtSubscription != Online) ||
        sameNodeBridges.size() >= MostSameNodeBridges || !sameNodeBridges.insert(seen).second)
        return;
    Log(LogLevel::Error, "another bridge was given the node name \"" + config.Node +
                             "\" as well (it announced " + "itself on " + topics.BridgeInstance() +
                             "); set a Node of its own in [Bridge] for " +
                             "each. Until then no discovery config is deleted here");
}

} // namespace pellora

// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/bridge.h"

#include "common/ascii.h"
#include "devlib/installed_switches.h"
#include "mqtt/discovery.h"
#include "platform/log.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

namespace pellora {

namespace {

using namespace std::chrono_literals;

const char* const Online = "online";
const char* const Offline = "offline";

// Births closer together than this are answered once.
constexpr auto BirthWindow = 5s;
// Other bridges of this node that are told of in the log; more are a flood.
constexpr size_t MostSameNodeBridges = 8;
// An owner that did not say which switches it uses is asked again, less often the longer it
// stays silent.
constexpr auto AskAgainFirst = 1s;
constexpr auto AskAgainLongest = 30s;
// A switch passing between the owner and the bridge is taken within moments; one that neither
// takes in this time is unavailable, and a command that waited for it is dropped.
constexpr auto HandOverLongest = 5s;

const char* PayloadOf(SwitchCommand command) {
    switch (command) {
    case SwitchCommand::On:
        return "ON";
    case SwitchCommand::Off:
        return "OFF";
    case SwitchCommand::Toggle:
        break;
    }
    return "TOGGLE";
}

std::string RandomInstance() {
    std::random_device source;
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", source(), source());
    return text;
}

} // namespace

Bridge::Bridge(const BridgeConfig& config, MessageSink& sink, PendingStepRecord& steps,
               std::function<Clock::time_point()> now)
    : config(config), sink(sink), steps(steps),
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
    // Those the owner holds are held elsewhere here until it says they are its own; those it
    // uses but does not hold are handed over to it then.
    for (ServedSwitch& served : switches)
        served.Held->Hold(now());
    ResumeRecordedSteps();
    AskOwner();
}

void Bridge::ResumeRecordedSteps() {
    std::string problem;
    for (const auto& [serialNumber, step] : steps.Take(problem)) {
        ServedSwitch* served = Find(serialNumber);
        if (served && served->Held->ResumeStep(step, now()))
            Log(LogLevel::Notice, "switch " + Printable(serialNumber) + " is turned " +
                                      (step.On ? "on" : "off") +
                                      " as the last run's timed action asked");
        else
            Log(LogLevel::Warning,
                "switch " + Printable(serialNumber) +
                    " is not held here, so the step the last run recorded for it is not made");
    }
    if (!problem.empty())
        Log(LogLevel::Warning, problem);
}

void Bridge::DeviceChanged() {
    AddServedSwitches();
    // The owner follows the switches it uses, which are lent to it here.
    for (ServedSwitch& served : switches)
        served.Held->FollowDeviceChange(now());
}

void Bridge::OwnerChanged(bool present) {
    // Questions to an owner that left are answered by nobody.
    const unsigned nextOwner = ownerQuestion.Owner + 1;
    ownerQuestion = OwnerQuestion();
    ownerQuestion.Owner = nextOwner;
    if (present) {
        AskOwner();
        return;
    }
    for (ServedSwitch& served : switches)
        if (served.Held->Lent())
            TakeBack(served);
}

void Bridge::AskOwner() {
    if (ownerQuestion.Asked) {
        ownerQuestion.AskAgain = true;
        return;
    }
    ownerQuestion.Next.reset();
    const unsigned owner = ownerQuestion.Owner;
    ownerQuestion.Asked = AskOwnerForSwitches(
        [this, owner](const OwnerList& listed) { OwnerAnswered(owner, listed); });
}

void Bridge::OwnerAnswered(unsigned owner, const OwnerList& listed) {
    if (owner != ownerQuestion.Owner)
        return;
    ownerQuestion.Asked = false;
    if (!listed) {
        // A stalled owner is no gone owner: what it holds stays its own meanwhile.
        ownerQuestion.Delay =
            ownerQuestion.Delay == Clock::duration{}
                ? Clock::duration{AskAgainFirst}
                : std::min<Clock::duration>(ownerQuestion.Delay * 2, AskAgainLongest);
        ownerQuestion.Next = now() + ownerQuestion.Delay;
        Log(LogLevel::Warning,
            "the owner of the switches on the session bus did not say which switches it uses; "
            "asked again in " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::seconds>(ownerQuestion.Delay).count()) +
                " s");
        return;
    }
    ownerQuestion.Delay = {};
    for (ServedSwitch& served : switches) {
        const auto item =
            std::find_if(listed->begin(), listed->end(), [&served](const OwnerListedSwitch& item) {
                return item.SerialNumber == served.SerialNumber();
            });
        if (item == listed->end()) {
            if (served.Held->Lent())
                TakeBack(served);
            continue;
        }
        if (item->Connected)
            // The owner tells the name, neither type nor firmware; an unnamed switch is listed
            // by its serial number.
            served.Description = SwitchDescription{
                item->DisplayName == served.SerialNumber() ? std::string() : item->DisplayName, 0,
                std::nullopt};
        UsedByOwner(served, item->Connected, item->On);
    }
    if (ownerQuestion.AskAgain) {
        ownerQuestion.AskAgain = false;
        AskOwner();
    }
}

void Bridge::UsedByOwner(ServedSwitch& served, bool connected, std::optional<bool> on) {
    if (connected) {
        const bool news = on != served.OwnerState;
        served.OwnerState = on;
        if (!served.AtOwner)
            AtOwnerNow(served);
        else if (news)
            PublishState(served);
        return;
    }
    if (served.AtOwner) {
        LostAtOwner(served, "its owner lost it");
    } else if (served.Held->Held()) {
        // The desktop's owner takes the switches it uses, with its own start state; the
        // bridge's end state is not applied, this is no end of the switch.
        Log(LogLevel::Notice,
            "switch " + Printable(served.SerialNumber()) + " is handed over to its owner");
        served.HandOverSince = now();
        served.Held->Lend();
        TellOwnerLetGo(served.SerialNumber());
    } else {
        // Not held here: the owner's to take when it can (it may have lent it).
        served.Held->Lend();
    }
}

void Bridge::AtOwnerNow(ServedSwitch& served) {
    served.AtOwner = true;
    served.HandOverSince.reset();
    // No attempts here while the owner holds it.
    served.Held->Lend();
    Log(LogLevel::Notice,
        "switch " + Printable(served.SerialNumber()) + " is available through its owner");
    NowAvailable(served);
    CarryOutPassing(served);
}

void Bridge::LostAtOwner(ServedSwitch& served, const char* why) {
    served.AtOwner = false;
    served.OwnerState.reset();
    // It may be lent to another program: not taken here while the owner uses it.
    Log(LogLevel::Warning,
        "switch " + Printable(served.SerialNumber()) + " is unavailable: " + why);
    PublishAvailability(served);
}

void Bridge::TakeBack(ServedSwitch& served) {
    if (served.AtOwner || served.HandOverSince)
        served.HandOverSince = now();
    served.AtOwner = false;
    served.OwnerState.reset();
    // An owner that left may still be letting its switches go: the core tries again meanwhile,
    // and tells what comes of it (ReachChanged).
    served.Held->Reclaim(now());
}

void Bridge::CarryOutPassing(ServedSwitch& served) {
    if (!served.Passing)
        return;
    const SwitchCommand command = *served.Passing;
    served.Passing.reset();
    SendCommand(served, command);
}

void Bridge::EndHandOver(ServedSwitch& served) {
    served.HandOverSince.reset();
    const std::string name = Printable(served.SerialNumber());
    if (served.Passing)
        Log(LogLevel::Warning, std::string("dropped the command ") + PayloadOf(*served.Passing) +
                                   " that waited for switch " + name + " to change hands");
    served.Passing.reset();
    Log(LogLevel::Warning,
        "switch " + name + " is unavailable: neither its owner nor the bridge took it");
    PublishAvailability(served);
}

void Bridge::StateChangedAtOwner(const std::string& serialNumber, bool on) {
    ServedSwitch* served = Find(serialNumber);
    if (served && served->AtOwner) {
        served->OwnerState = on;
        PublishState(*served, on);
    }
}

void Bridge::ConnectionChangedAtOwner(const std::string& serialNumber, bool connected) {
    ServedSwitch* served = Find(serialNumber);
    if (!served)
        return;
    if (!connected) {
        if (served->AtOwner)
            LostAtOwner(*served, "its owner lost it");
        return;
    }
    if (!served->AtOwner)
        AtOwnerNow(*served);
    // Its name and state.
    AskOwner();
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
        if (served.Available())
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

std::optional<Bridge::Clock::time_point> Bridge::Deadline() const {
    auto soonest = SoonestDeadline(
        switches, [](const ServedSwitch& served) -> const HeldSwitch& { return *served.Held; });
    const auto earlier = [&soonest](std::optional<Clock::time_point> deadline) {
        if (deadline && (!soonest || *deadline < *soonest))
            soonest = deadline;
    };
    earlier(ownerQuestion.Next);
    for (const ServedSwitch& served : switches)
        if (served.HandOverSince)
            earlier(*served.HandOverSince + HandOverLongest);
    return soonest;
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
    if (ownerQuestion.Next && *ownerQuestion.Next <= time)
        AskOwner();
    for (ServedSwitch& served : switches) {
        served.Held->Tick(time);
        if (served.HandOverSince && *served.HandOverSince + HandOverLongest <= time)
            EndHandOver(served);
    }
}

void Bridge::Stop() {
    for (ServedSwitch& served : switches) {
        served.AtOwner = false;
        served.Held->Release();
        sink.Publish(topics.Available(served.SerialNumber()), Offline, true);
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
        ServedSwitch& served = switches.emplace_back();
        served.Held = std::make_unique<HeldSwitch>(
            serialNumber, config.SettingsOf(serialNumber),
            HeldSwitch::Events{
                [this, serialNumber](bool, bool confirmed) {
                    if (confirmed)
                        Switched(serialNumber);
                },
                [this, serialNumber](HeldSwitch::Reach reach, const std::string& why) {
                    ReachChanged(serialNumber, reach, why);
                },
                [this, serialNumber](const std::optional<HeldSwitch::PendingStep>& step) {
                    const std::string failure = steps.Set(serialNumber, step);
                    if (!failure.empty())
                        Log(LogLevel::Error, "the pending step of switch " +
                                                 Printable(serialNumber) +
                                                 " is not recorded for a restart: " + failure);
                }});
        PublishAvailability(served);
    }
}

Bridge::ServedSwitch* Bridge::Find(const std::string& serialNumber) {
    for (ServedSwitch& served : switches)
        if (served.SerialNumber() == serialNumber)
            return &served;
    return nullptr;
}

void Bridge::NowAvailable(ServedSwitch& served) {
    // Served here now: announced again, even over another node's config.
    served.RetainedConfig = ConfigOwner::Unknown;
    PublishDiscovery(served);
    PublishState(served);
    PublishAvailability(served);
}

void Bridge::ReachChanged(const std::string& serialNumber, HeldSwitch::Reach reach,
                          const std::string& why) {
    ServedSwitch* served = Find(serialNumber);
    if (!served)
        return;
    const std::string name = "switch " + Printable(serialNumber);
    switch (reach) {
    case HeldSwitch::Reach::Held:
        Log(LogLevel::Notice, name + " is available");
        served->HandOverSince.reset();
        served->Description = served->Held->Describe();
        NowAvailable(*served);
        CarryOutPassing(*served);
        break;
    case HeldSwitch::Reach::NotHeld:
    case HeldSwitch::Reach::LetGo:
        // Passing between the owner and the bridge, it stays available for a moment.
        if (served->HandOverSince)
            Log(LogLevel::Info, name + " changes hands: " + why);
        else
            Log(LogLevel::Warning, name + " is unavailable: " + why);
        PublishAvailability(*served);
        break;
    case HeldSwitch::Reach::Silent:
        Log(LogLevel::Warning, name + " is unavailable: it stopped answering");
        PublishAvailability(*served);
        break;
    case HeldSwitch::Reach::AnswersAgain:
        Log(LogLevel::Notice, name + " answers again");
        // The probe's answer: no request of its own.
        PublishState(*served, served->Held->ReportedState().value_or(false));
        PublishAvailability(*served);
        break;
    }
}

void Bridge::Switched(const std::string& serialNumber) {
    // What is published is what the switch reports.
    if (ServedSwitch* served = Find(serialNumber))
        PublishState(*served);
}

void Bridge::PublishAvailability(const ServedSwitch& served) {
    sink.Publish(topics.Available(served.SerialNumber()), served.Available() ? Online : Offline,
                 true);
}

void Bridge::PublishState(ServedSwitch& served) {
    // The owner's word on its switch comes with its list and its signals.
    if (served.AtOwner) {
        if (served.OwnerState)
            PublishState(served, *served.OwnerState);
        return;
    }
    if (const std::optional<bool> on = served.Held->State(now())) {
        PublishState(served, *on);
        return;
    }
    Log(LogLevel::Warning, "switch " + Printable(served.SerialNumber()) +
                               " did not report its state; the last one published stands");
}

void Bridge::PublishState(const ServedSwitch& served, bool on) {
    sink.Publish(topics.State(served.SerialNumber()), on ? "ON" : "OFF", true);
}

bool Bridge::Announces(const ServedSwitch& served) const {
    if (!served.Description)
        return false;
    return served.IsHeld() || served.RetainedConfig == ConfigOwner::Ours;
}

void Bridge::PublishDiscovery(const ServedSwitch& served) {
    if (!Announces(served))
        return;
    const std::string& serialNumber = served.SerialNumber();
    sink.Publish(topics.DiscoveryConfig(serialNumber),
                 DiscoveryPayload(topics, serialNumber, *served.Description), true);
    sink.Publish(topics.ButtonDiscoveryConfig(serialNumber),
                 ButtonDiscoveryPayload(topics, serialNumber, *served.Description), true);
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
    const std::variant<RemoteCommand, std::string> parsed = ParseRemoteCommand(payload);
    if (const auto* why = std::get_if<std::string>(&parsed)) {
        Log(LogLevel::Warning,
            "ignored command \"" + Printable(payload) + "\" for switch " + name + ": " + *why);
        return;
    }
    const RemoteCommand& remote = std::get<RemoteCommand>(parsed);
    const std::string text = RemoteCommandText(remote);
    if (!served) {
        Log(LogLevel::Warning,
            "ignored command " + text + " for switch " + name + ", which is not served here");
        return;
    }
    if (!served->Available()) {
        Log(LogLevel::Warning,
            "ignored command " + text + " for switch " + name + ", which is unavailable");
        return;
    }
    if (served->HandOverSince && !served->Held->Held()) {
        if (remote.Action != RemoteCommand::Kind::Switch) {
            // Half carried out by each, it would be no action of anyone's.
            Log(LogLevel::Warning,
                "ignored command " + text + " for switch " + name + ", which is changing hands");
            return;
        }
        // Carried out by whichever takes the switch; a later command takes its place.
        if (served->Passing)
            Log(LogLevel::Info, std::string("command ") + PayloadOf(*served->Passing) +
                                    " for switch " + name + " was superseded by " + text +
                                    " while the switch changed hands");
        served->Passing = remote.Command;
        return;
    }
    if (remote.Action != RemoteCommand::Kind::Switch) {
        StartTimed(*served, remote);
        return;
    }
    SendCommand(*served, remote.Command);
}

void Bridge::SendCommand(ServedSwitch& served, SwitchCommand command) {
    const std::string& serialNumber = served.SerialNumber();
    const std::string name = Printable(serialNumber);
    const std::string payload = PayloadOf(command);
    if (served.AtOwner) {
        // The owner keeps the switch's interval and signals the state it sets, which is
        // published then; the bridge goes on meanwhile.
        const auto answered = [payload, name](CommandOutcome outcome) {
            if (outcome == CommandOutcome::Failed)
                Log(LogLevel::Error,
                    "command " + payload + " for switch " + name + " failed at its owner");
        };
        if (!SendToOwner(serialNumber, command, answered))
            answered(CommandOutcome::Failed);
        return;
    }
    // The state it sets, known once the command is taken; handed on with the switch.
    const auto target = std::make_shared<bool>(false);
    const auto answered = [this, serialNumber, payload, name, target](HeldSwitch::Outcome outcome) {
        if (outcome == HeldSwitch::Outcome::Failed) {
            Log(LogLevel::Error, "command " + payload + " for switch " + name + " failed");
        } else if (outcome == HeldSwitch::Outcome::Lost) {
            ServedSwitch* handedOver = Find(serialNumber);
            if (handedOver && handedOver->HandOverSince)
                handedOver->Passing = *target ? SwitchCommand::On : SwitchCommand::Off;
            else
                // Carried out when the switch is back, it would be a command from the past.
                Log(LogLevel::Warning,
                    "dropped the command " + payload + " that waited for switch " + name);
        }
    };
    const HeldSwitch::CommandResult result = served.Held->Command(command, answered, now());
    *target = result.Target;
    answered(result.Result);
}

void Bridge::StartTimed(ServedSwitch& served, const RemoteCommand& remote) {
    const HeldSwitch::TimedAction action = remote.Action == RemoteCommand::Kind::OnFor
                                               ? HeldSwitch::TimedAction::OnFor
                                               : HeldSwitch::TimedAction::Cycle;
    // The button asks for the switch's own off time.
    const std::chrono::milliseconds time = remote.Action == RemoteCommand::Kind::Press
                                               ? config.CycleOffTimeOf(served.SerialNumber())
                                               : remote.Time;
    const std::string text = RemoteCommandText(remote);
    const std::string name = Printable(served.SerialNumber());
    // The states are published as the switch confirms them, at each step.
    const auto told = [text, name](bool done, bool superseded) {
        if (superseded)
            Log(LogLevel::Notice, "command " + text + " for switch " + name +
                                      " was superseded by a later command before it finished");
        else if (!done)
            Log(LogLevel::Error, "command " + text + " for switch " + name + " failed");
    };
    if (served.AtOwner) {
        const auto answered = [told](TimedOutcome outcome) {
            told(outcome.Outcome == CommandOutcome::Done,
                 outcome.Outcome == CommandOutcome::Superseded);
        };
        if (!SendTimedToOwner(served.SerialNumber(), action, time, answered))
            answered(TimedOutcome{});
        return;
    }
    const auto answered = [told, text, name](HeldSwitch::Outcome outcome) {
        if (outcome == HeldSwitch::Outcome::Lost)
            Log(LogLevel::Warning, "dropped the rest of command " + text + " for switch " + name +
                                       ", which left the bridge's hands");
        else
            told(outcome == HeldSwitch::Outcome::Done || outcome == HeldSwitch::Outcome::Waiting,
                 outcome == HeldSwitch::Outcome::Superseded);
    };
    const HeldSwitch::TimedResult result = served.Held->StartTimed(action, time, answered, now());
    if (result.Raised)
        Log(LogLevel::Notice, "command " + text + " for switch " + name + " takes " +
                                  std::to_string(result.Time.count()) +
                                  " ms, the switch's minimum interval");
    answered(result.Result);
}

void Bridge::RetainedConfigSeen(const std::string& topic, const std::string& payload) {
    const std::string serialNumber = *topics.DiscoverySerial(topic);
    const bool ours = !payload.empty() && IsOwnConfig(topics, serialNumber, payload);
    if (ServedSwitch* served = Find(serialNumber)) {
        const ConfigOwner owner = payload.empty() ? ConfigOwner::Unknown
                                  : ours          ? ConfigOwner::Ours
                                                  : ConfigOwner::OtherNode;
        if (!ours && served->IsHeld() && served->Description) {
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
    sink.Publish(topics.ButtonDiscoveryConfig(serialNumber), std::string(), true);
}

void Bridge::ReclaimConfig(ServedSwitch& served, const std::string& payload) {
    if (served.ConfigReclaimed)
        return;
    served.ConfigReclaimed = true;
    const std::string name = Printable(served.SerialNumber());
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

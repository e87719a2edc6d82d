// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/bridge.h"

#include "devlib/installed_switches.h"
#include "mqtt/discovery.h"
#include "mqtt/log.h"

namespace pellora {

namespace {

const char* const Online = "online";
const char* const Offline = "offline";

} // namespace

Bridge::Bridge(const BridgeConfig& config, MessageSink& sink)
    : config(config), sink(sink), topics{config.Prefix, config.Node, config.DiscoveryPrefix} {}

std::vector<std::string> Bridge::Subscriptions() const {
    return {topics.CommandFilter(), topics.HomeAssistantStatus(), topics.DiscoveryFilter()};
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
        else if (!served.Device->StillPresent())
            LetGo(served, "unplugged");
    }
}

void Bridge::OwnerChanged() {
    for (ServedSwitch& served : switches) {
        if (served.Device->ThroughOwner() && !served.Device->StillPresent())
            LetGo(served, "its owner let it go");
        if (!served.Device->IsHeld())
            TryToHold(served);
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
    sink.Publish(topics.BridgeStatus(), Online, true);
    for (ServedSwitch& served : switches) {
        PublishDiscovery(served);
        PublishAvailability(served);
        if (served.Device->IsHeld())
            PublishState(served);
    }
}

void Bridge::HandleMessage(const std::string& topic, const std::string& payload, bool retained) {
    if (const auto serialNumber = topics.CommandSerial(topic)) {
        // A retained command is an old one: carrying it out at each start would switch
        // without anyone asking.
        if (retained)
            Log("ignored a retained command on " + Printable(topic));
        else
            Command(*serialNumber, payload);
    } else if (topic == topics.HomeAssistantStatus()) {
        if (payload == Online)
            for (const ServedSwitch& served : switches)
                PublishDiscovery(served);
    } else if (topics.DiscoverySerial(topic)) {
        ForgetForeignConfig(topic, payload);
    } else if (topic.size() > 4 && topic.compare(topic.size() - 4, 4, "/set") == 0) {
        // The command filter matched, but the level is no serial number's escape.
        Log("ignored a command for no switch: " + Printable(topic));
    }
}

void Bridge::Stop() {
    for (ServedSwitch& served : switches) {
        if (served.Device->IsHeld())
            served.Device->Release();
        sink.Publish(topics.Available(served.Device->SerialNumber()), Offline, true);
    }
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
        switches.push_back(
            {std::make_unique<SwitchDevice>(serialNumber, states.StartState, states.EndState),
             std::nullopt, std::string()});
        PublishAvailability(switches.back());
    }
}

Bridge::ServedSwitch* Bridge::Find(const std::string& serialNumber) {
    for (ServedSwitch& served : switches)
        if (served.Device->SerialNumber() == serialNumber)
            return &served;
    return nullptr;
}

void Bridge::TryToHold(ServedSwitch& served) {
    const std::string& serialNumber = served.Device->SerialNumber();
    std::string reason;
    if (!served.Device->Hold(reason)) {
        if (reason != served.LastFailure)
            Log("switch " + Printable(serialNumber) + " is unavailable: " + reason);
        served.LastFailure = reason;
        return;
    }
    served.LastFailure.clear();
    served.Description = served.Device->Describe();
    Log("switch " + Printable(serialNumber) + " is available" +
        (served.Device->ThroughOwner() ? " through its owner" : ""));
    PublishDiscovery(served);
    PublishState(served);
    PublishAvailability(served);
}

void Bridge::LetGo(ServedSwitch& served, const char* why) {
    served.Device->Release();
    Log("switch " + Printable(served.Device->SerialNumber()) + " is unavailable: " + why);
    PublishAvailability(served);
}

void Bridge::PublishAvailability(const ServedSwitch& served) {
    sink.Publish(topics.Available(served.Device->SerialNumber()),
                 served.Device->IsHeld() ? Online : Offline, true);
}

void Bridge::PublishState(ServedSwitch& served) {
    const std::optional<bool> state = served.Device->ReadState();
    if (!state) {
        Log("switch " + Printable(served.Device->SerialNumber()) +
            " did not report its state; the last one published stands");
        return;
    }
    PublishState(served, *state);
}

void Bridge::PublishState(const ServedSwitch& served, bool on) {
    sink.Publish(topics.State(served.Device->SerialNumber()), on ? "ON" : "OFF", true);
}

void Bridge::PublishDiscovery(const ServedSwitch& served) {
    if (served.Description)
        sink.Publish(topics.DiscoveryConfig(served.Device->SerialNumber()),
                     DiscoveryPayload(topics, served.Device->SerialNumber(), *served.Description),
                     true);
}

void Bridge::Command(const std::string& serialNumber, const std::string& payload) {
    ServedSwitch* served = Find(serialNumber);
    const std::string name = Printable(serialNumber);
    if (payload != "ON" && payload != "OFF" && payload != "TOGGLE") {
        Log("ignored command \"" + Printable(payload) + "\" for switch " + name +
            ": only ON, OFF and TOGGLE are accepted");
        return;
    }
    if (!served) {
        Log("ignored command " + payload + " for switch " + name + ", which is not served here");
        return;
    }
    if (!served->Device->IsHeld()) {
        Log("ignored command " + payload + " for switch " + name + ", which is unavailable");
        return;
    }
    bool on = payload == "ON";
    if (payload == "TOGGLE") {
        const std::optional<bool> state = served->Device->ReadState();
        if (!state) {
            Log("ignored command TOGGLE for switch " + name + ", which did not report its state");
            return;
        }
        on = !*state;
    }
    served->Device->SetState(on);
    PublishState(*served);
}

void Bridge::ForgetForeignConfig(const std::string& topic, const std::string& payload) {
    // Only configs that name this node's topics are ours to delete.
    const auto serialNumber = topics.DiscoverySerial(topic);
    if (payload.empty() || Find(*serialNumber) ||
        payload.find(DiscoveryMarker(topics)) == std::string::npos)
        return;
    Log("deleting the discovery config of switch " + Printable(*serialNumber) +
        ", which is no longer served");
    sink.Publish(topic, std::string(), true);
}

} // namespace pellora

// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/bridge_program.h"

#include "access/switch_access.h"
#include "devlib/switch_protocol.h"
#include "mqtt/bridge.h"
#include "mqtt/broker_link.h"
#include "mqtt/poll_timeout.h"
#include "platform/device_events.h"
#include "platform/log.h"
#include "platform/termination_requests.h"

#include <mosquitto.h>

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace pellora {

namespace {

// What is published at the end (end states, offline) gets this long to reach the broker, so
// that a stop is answered within 2 s whatever the broker does.
constexpr std::chrono::seconds FinishTime{1};

class BridgeProgram {
public:
    BridgeProgram(const BridgeConfig& config, const std::string& configFile)
        : config(config), configFile(configFile), bridge(config, link, steps) {}

    ExitCode Run(const std::string& password) {
        // A peer that goes away must not end the program.
        signal(SIGPIPE, SIG_IGN);
        stopRequests = OpenTerminationRequestSource();
        if (!stopRequests) {
            Log(LogLevel::Error,
                std::string("cannot watch for stop signals: ") + std::strerror(errno));
            return CannotRun;
        }
        deviceEvents = OpenDeviceEventSource(PelloraVendorId, PelloraProductId);
        if (!deviceEvents)
            Log(LogLevel::Warning,
                "no hot-plug events here: switches plugged in later are not followed");
        mosquitto_lib_init();
        const std::string error = link.Configure(
            config, password, bridge.Topics().BridgeStatus(), bridge.Subscriptions(),
            {[this] { bridge.Connected(); },
             [this](const std::string& topic, const std::string& payload, bool retained) {
                 bridge.HandleMessage(topic, payload, retained);
             }});
        if (!error.empty()) {
            Log(LogLevel::Error, configFile + ": " + error);
            return BadConfiguration;
        }
        // Without a session bus the bridge holds every switch itself.
        owner = WatchOwner({[this] { bridge.OwnerChanged(); },
                            [this](const std::string& serialNumber, bool on) {
                                bridge.StateChangedAtOwner(serialNumber, on);
                            },
                            [this](const std::string& serialNumber, bool connected) {
                                bridge.ConnectionChangedAtOwner(serialNumber, connected);
                            }});
        bridge.Start();
        link.Start();
        const ExitCode exitCode = Loop();
        bridge.Stop();
        link.Finish(FinishTime);
        // No mosquitto_lib_cleanup: an attempt given up after its time-out may still be
        // inside libmosquitto on its own thread, and the process ends anyway.
        return exitCode;
    }

private:
    ExitCode Loop() {
        for (;;) {
            if (link.CredentialsRefused()) {
                Log(LogLevel::Error,
                    "the broker refused User and PasswordFile of " + configFile + "; stopping");
                return CredentialsRefused;
            }
            pollfd watched[] = {
                {stopRequests->Descriptor(), POLLIN, 0},
                {deviceEvents ? deviceEvents->Descriptor() : -1, POLLIN, 0},
                {link.Descriptor(), link.Events(), 0},
                {owner ? owner->Descriptor() : -1, owner ? owner->Events() : short{0}, 0}};
            const LoopClock::time_point now = LoopClock::now();
            const int timeout = PollTimeout(
                now, {link.Deadline(), bridge.Deadline(),
                      owner ? DeadlineIn(owner->MillisecondsToNextWork(), now) : std::nullopt});
            if (poll(watched, 4, timeout) < 0 && errno != EINTR) {
                Log(LogLevel::Error, std::string("poll failed: ") + std::strerror(errno));
                return CannotRun;
            }
            if (watched[0].revents & POLLIN) {
                const std::string request = stopRequests->ReadRequest();
                if (!request.empty())
                    Log(LogLevel::Notice, "stopping on " + request);
                return Stopped;
            }
            if (watched[1].revents & POLLIN) {
                bool changed = false;
                deviceEvents->ReadEvents([&changed](bool) { changed = true; });
                if (changed)
                    bridge.DeviceChanged();
            }
            if (watched[2].revents)
                link.Ready(watched[2].revents);
            // Also without readiness: a request through the owner may have queued its signals.
            if (owner)
                owner->Process();
            bridge.Tick();
            link.Tick();
        }
    }

    const BridgeConfig& config;
    const std::string& configFile;
    BrokerLink link;
    // In the runtime folder: the user's, or the system service's RuntimeDirectory.
    PendingStepRecord steps = PendingStepRecord::OfProgram("pellora-mqtt");
    Bridge bridge;
    std::unique_ptr<TerminationRequestSource> stopRequests;
    std::unique_ptr<DeviceEventSource> deviceEvents;
    std::unique_ptr<OwnerWatch> owner;
};

} // namespace

ExitCode RunBridge(const BridgeConfig& config, const std::string& configFile,
                   const std::string& password) {
    return BridgeProgram(config, configFile).Run(password);
}

} // namespace pellora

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
        : Config(config), ConfigFile(configFile), Logic(config, Link, Steps) {}

    ExitCode Run(const std::string& password) {
        // A peer that goes away must not end the program.
        signal(SIGPIPE, SIG_IGN);
        StopRequests = OpenTerminationRequestSource();
        if (!StopRequests) {
            Log(LogLevel::Error,
                std::string("cannot watch for stop signals: ") + std::strerror(errno));
            return CannotRun;
        }
        DeviceEvents = OpenDeviceEventSource(PelloraVendorId, PelloraProductId);
        if (!DeviceEvents)
            Log(LogLevel::Warning,
                "no hot-plug events here: switches plugged in later are not followed");
        mosquitto_lib_init();
        const std::string error = Link.Configure(
            Config, password, Logic.Topics().BridgeStatus(), Logic.Subscriptions(),
            {[this] { Logic.Connected(); },
             [this](const std::string& topic, const std::string& payload, bool retained) {
                 Logic.HandleMessage(topic, payload, retained);
             }});
        if (!error.empty()) {
            Log(LogLevel::Error, ConfigFile + ": " + error);
            return BadConfiguration;
        }
        // Without a session bus the bridge holds every switch itself.
        Owner = WatchOwner({[this](bool present) { Logic.OwnerChanged(present); },
                            [this](const std::string& serialNumber, bool on) {
                                Logic.StateChangedAtOwner(serialNumber, on);
                            },
                            [this](const std::string& serialNumber, bool connected) {
                                Logic.ConnectionChangedAtOwner(serialNumber, connected);
                            }});
        Logic.Start();
        Link.Start();
        const ExitCode exitCode = Loop();
        Logic.Stop();
        Link.Finish(FinishTime);
        // No mosquitto_lib_cleanup: an attempt given up after its time-out may still be
        // inside libmosquitto on its own thread, and the process ends anyway.
        return exitCode;
    }

private:
    ExitCode Loop() {
        for (;;) {
            if (Link.CredentialsRefused()) {
                Log(LogLevel::Error,
                    "the broker refused User and PasswordFile of " + ConfigFile + "; stopping");
                return CredentialsRefused;
            }
            pollfd watched[] = {
                {StopRequests->Descriptor(), POLLIN, 0},
                {DeviceEvents ? DeviceEvents->Descriptor() : -1, POLLIN, 0},
                {Link.Descriptor(), Link.Events(), 0},
                {Owner ? Owner->Descriptor() : -1, Owner ? Owner->Events() : short{0}, 0}};
            const LoopClock::time_point now = LoopClock::now();
            const int timeout = PollTimeout(
                now, {Link.Deadline(), Logic.Deadline(),
                      Owner ? DeadlineIn(Owner->MillisecondsToNextWork(), now) : std::nullopt});
            if (poll(watched, 4, timeout) < 0 && errno != EINTR) {
                Log(LogLevel::Error, std::string("poll failed: ") + std::strerror(errno));
                return CannotRun;
            }
            if (watched[0].revents & POLLIN) {
                const std::string request = StopRequests->ReadRequest();
                if (!request.empty())
                    Log(LogLevel::Notice, "stopping on " + request);
                return Stopped;
            }
            if (watched[1].revents & POLLIN) {
                bool changed = false;
                DeviceEvents->ReadEvents([&changed](bool) { changed = true; });
                if (changed)
                    Logic.DeviceChanged();
            }
            if (watched[2].revents)
                Link.Ready(watched[2].revents);
            // Also without readiness: a request through the owner may have queued its signals.
            if (Owner)
                Owner->Process();
            Logic.Tick();
            Link.Tick();
        }
    }

    const BridgeConfig& Config;
    const std::string& ConfigFile;
    BrokerLink Link;
    // In the runtime folder: the user's, or the system service's RuntimeDirectory.
    PendingStepRecord Steps = PendingStepRecord::OfProgram("pellora-mqtt");
    Bridge Logic;
    std::unique_ptr<TerminationRequestSource> StopRequests;
    std::unique_ptr<DeviceEventSource> DeviceEvents;
    std::unique_ptr<OwnerWatch> Owner;
};

} // namespace

ExitCode RunBridge(const BridgeConfig& config, const std::string& configFile,
                   const std::string& password) {
    return BridgeProgram(config, configFile).Run(password);
}

} // namespace pellora

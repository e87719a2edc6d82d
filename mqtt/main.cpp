// SPDX-License-Identifier: GPL-3.0-or-later
// pellora-mqtt: publishes this machine's switches to an MQTT broker and switches them on
// command. One thread and one poll loop: the broker's socket, the hot-plug monitor, the
// session bus where the tray's owner of the switches speaks, and the requests to stop.
#include "access/switch_access.h"
#include "devlib/switch_protocol.h"
#include "mqtt/bridge.h"
#include "mqtt/bridge_config.h"
#include "mqtt/broker_link.h"
#include "mqtt/log.h"
#include "mqtt/password_file.h"
#include "platform/device_events.h"
#include "platform/termination_requests.h"
#include "settings/config_path.h"

#include <mosquitto.h>

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

namespace pellora {

namespace {

enum ExitCode { Stopped = 0, CannotRun = 1, BadConfiguration = 2, CredentialsRefused = 3 };

const char* const SystemConfigFile = "/etc/pellora/mqtt.conf";
const char* const Usage =
    "usage: pellora-mqtt [--config FILE]\n"
    "Publishes this machine's Pellora switches to an MQTT broker until SIGTERM or SIGINT.\n"
    "Without --config: $XDG_CONFIG_HOME/pellora-mqtt.conf when it exists, else "
    "/etc/pellora/mqtt.conf;\nwithout either file, the defaults.\n";

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return std::string();
    return name;
}

std::string UserName() {
    passwd entry{};
    passwd* found = nullptr;
    char text[1024];
    if (getpwuid_r(geteuid(), &entry, text, sizeof text, &found) != 0 || !found)
        return std::to_string(geteuid());
    return found->pw_name;
}

// The user's file when there is one, else the system's; a missing default file is no error.
std::string DefaultConfigFile() {
    const std::string folder = ConfigFolder();
    const std::string userFile = folder.empty() ? std::string() : folder + "/pellora-mqtt.conf";
    return !userFile.empty() && access(userFile.c_str(), F_OK) == 0 ? userFile : SystemConfigFile;
}

// poll()'s timeout: the soonest of the broker link's, the bridge's and the owner watch's
// (-1 is none).
int EarliestTimeout(std::initializer_list<int> milliseconds) {
    int earliest = -1;
    for (int each : milliseconds)
        if (each >= 0 && (earliest < 0 || each < earliest))
            earliest = each;
    return earliest;
}

} // namespace

} // namespace pellora

int main(int argc, char** argv) {
    using namespace pellora;
    std::string configFile;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--config" && i + 1 < argc) {
            configFile = argv[++i];
        } else if (argument == "--help" || argument == "-h") {
            std::fputs(Usage, stdout);
            return Stopped;
        } else {
            std::fputs(Usage, stderr);
            return BadConfiguration;
        }
    }
    const bool configGiven = !configFile.empty();
    if (!configGiven)
        configFile = DefaultConfigFile();

    BridgeConfig config;
    std::string error =
        ReadBridgeConfig(configFile, !configGiven, {HostName(), UserName()}, config);
    std::string password;
    if (error.empty() && !config.PasswordFile.empty())
        error = ReadPasswordFile(config.PasswordFile, password);
    if (!error.empty()) {
        Log(error);
        return BadConfiguration;
    }

    // A peer that goes away must not end the program.
    signal(SIGPIPE, SIG_IGN);
    const std::unique_ptr<TerminationRequestSource> stopRequests = OpenTerminationRequestSource();
    if (!stopRequests) {
        Log(std::string("cannot watch for stop signals: ") + std::strerror(errno));
        return CannotRun;
    }
    std::unique_ptr<DeviceEventSource> deviceEvents =
        OpenDeviceEventSource(PelloraVendorId, PelloraProductId);
    if (!deviceEvents)
        Log("no hot-plug events here: switches plugged in later are not followed");

    mosquitto_lib_init();
    BrokerLink link;
    // In the runtime folder: the user's, or the system service's RuntimeDirectory.
    PendingStepRecord steps = PendingStepRecord::OfProgram("pellora-mqtt");
    Bridge bridge(config, link, steps);
    error = link.Configure(
        config, password, bridge.Topics().BridgeStatus(), bridge.Subscriptions(),
        {[&bridge] { bridge.Connected(); },
         [&bridge](const std::string& topic, const std::string& payload, bool retained) {
             bridge.HandleMessage(topic, payload, retained);
         }});
    password.assign(password.size(), '\0');
    if (!error.empty()) {
        Log(configFile + ": " + error);
        mosquitto_lib_cleanup();
        return BadConfiguration;
    }

    // Without a session bus the bridge holds every switch itself.
    std::unique_ptr<OwnerWatch> owner =
        WatchOwner({[&bridge] { bridge.OwnerChanged(); },
                    [&bridge](const std::string& serialNumber, bool on) {
                        bridge.StateChangedAtOwner(serialNumber, on);
                    },
                    [&bridge](const std::string& serialNumber, bool connected) {
                        bridge.ConnectionChangedAtOwner(serialNumber, connected);
                    }});

    bridge.Start();
    link.Start();
    int exitCode = Stopped;
    for (;;) {
        if (link.CredentialsRefused()) {
            Log("the broker refused User and PasswordFile of " + configFile + "; stopping");
            exitCode = CredentialsRefused;
            break;
        }
        pollfd watched[4] = {
            {stopRequests->Descriptor(), POLLIN, 0},
            {deviceEvents ? deviceEvents->Descriptor() : -1, POLLIN, 0},
            {link.Descriptor(), static_cast<short>(POLLIN | (link.WantsWrite() ? POLLOUT : 0)), 0},
            {owner ? owner->Descriptor() : -1, owner ? owner->Events() : short{0}, 0}};
        const int timeout =
            EarliestTimeout({link.MillisecondsToNextTick(), bridge.MillisecondsToNextWork(),
                             owner ? owner->MillisecondsToNextWork() : -1});
        if (poll(watched, 4, timeout) < 0 && errno != EINTR) {
            Log(std::string("poll failed: ") + std::strerror(errno));
            exitCode = CannotRun;
            break;
        }
        if (watched[0].revents & POLLIN) {
            const std::string request = stopRequests->ReadRequest();
            if (!request.empty())
                Log("stopping on " + request);
            break;
        }
        if (watched[1].revents & POLLIN) {
            bool changed = false;
            deviceEvents->ReadEvents([&changed](bool) { changed = true; });
            if (changed)
                bridge.DeviceChanged();
        }
        if (watched[2].revents & (POLLIN | POLLHUP | POLLERR))
            link.Readable();
        if (watched[2].revents & POLLOUT && link.Descriptor() >= 0)
            link.Writable();
        // Also without readiness: a request through the owner may have queued its signals.
        if (owner)
            owner->Process();
        bridge.Tick();
        link.Tick();
    }

    bridge.Stop();
    link.Finish(std::chrono::seconds(2));
    mosquitto_lib_cleanup();
    return exitCode;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// pellora-mqtt: publishes this machine's switches to an MQTT broker and switches them on
// command. main reads the command line and the configuration; bridge_program.h runs the rest.
#include "mqtt/bridge_config.h"
#include "mqtt/bridge_program.h"
#include "mqtt/password_file.h"
#include "platform/log.h"
#include "settings/config_path.h"

#include <systemd/sd-id128.h>

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

namespace pellora {

namespace {

const char* const SystemConfigFile = "/etc/pellora/mqtt.conf";
const char* const Usage =
    "usage: pellora-mqtt [--config FILE]\n"
    "Publishes this machine's Pellora switches to an MQTT broker until SIGTERM or SIGINT.\n"
    "Without --config: $XDG_CONFIG_HOME/pellora-mqtt.conf when it exists, else "
    "/etc/pellora/mqtt.conf;\nwithout either file, the defaults.\n";
// Mixed with /etc/machine-id into a value of this machine that tells nothing of the id.
constexpr sd_id128_t ClientIdApplication =
    SD_ID128_MAKE(8f, 3c, 51, d2, 6a, 0e, 4b, 97, a1, 25, e4, 7d, 90, b6, 3f, 18);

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

// 16 hexadecimal digits of this machine's own; empty without a machine id.
std::string MachineKey() {
    sd_id128_t key;
    if (sd_id128_get_machine_app_specific(ClientIdApplication, &key) != 0)
        return std::string();
    char text[SD_ID128_STRING_MAX];
    return std::string(sd_id128_to_string(key, text), 16);
}

// The user's file when there is one, else the system's; a missing default file is no error.
std::string DefaultConfigFile() {
    const std::string folder = ConfigFolder();
    const std::string userFile = folder.empty() ? std::string() : folder + "/pellora-mqtt.conf";
    return !userFile.empty() && access(userFile.c_str(), F_OK) == 0 ? userFile : SystemConfigFile;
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
        ReadBridgeConfig(configFile, !configGiven, {HostName(), UserName(), MachineKey()}, config);
    std::string password;
    if (error.empty() && !config.PasswordFile.empty())
        error = ReadPasswordFile(config.PasswordFile, password);
    if (!error.empty()) {
        Log(LogLevel::Error, error);
        return BadConfiguration;
    }
    const ExitCode exitCode = RunBridge(config, configFile, password);
    password.assign(password.size(), '\0');
    return exitCode;
}

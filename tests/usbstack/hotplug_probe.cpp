// SPDX-License-Identifier: GPL-3.0-or-later
// hotplug_probe: the program's hot-plug monitor, for the VM tests. Prints "listening" once it
// listens for switches, then "added" or "removed" for each event it reports, and ends when its
// standard input closes.
#include "devlib/switch_protocol.h"
#include "platform/device_listener.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace pellora {

namespace {

void Say(const char* line) {
    printf("%s\n", line);
    fflush(stdout);
}

} // namespace

} // namespace pellora

int main(int argc, char** argv) {
    using namespace pellora;
    QCoreApplication app(argc, argv);
    DeviceListener listener(PelloraVendorId, PelloraProductId);
    if (!listener.IsListening()) {
        Say("not listening");
        return 1;
    }
    QObject::connect(&listener, &DeviceListener::DeviceChanged,
                     [](bool added) { Say(added ? "added" : "removed"); });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    Say("listening");
    return app.exec();
}

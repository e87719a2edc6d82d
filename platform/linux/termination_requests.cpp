// SPDX-License-Identifier: GPL-3.0-or-later
// A signal reaches the event loop through a socket pair: its handler may only write a byte.
#include "platform/termination_requests.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace pellora {

namespace {

int TerminationSockets[2] = {-1, -1};

void OnTerminationSignal(int) {
    const char byte = 0;
    (void)!write(TerminationSockets[1], &byte, 1);
}

} // namespace

void WatchTerminationRequests(QObject* context, std::function<void()> onRequest) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, TerminationSockets) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        sigaction(signal, &action, nullptr);
    auto* notifier = new QSocketNotifier(TerminationSockets[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated,
                     [notifier, onRequest = std::move(onRequest)] {
                         notifier->setEnabled(false);
                         onRequest();
                     });
}

} // namespace pellora

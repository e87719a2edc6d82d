// SPDX-License-Identifier: GPL-3.0-or-later
// A signal reaches the program's loop through a socket pair: its handler may only write a
// byte, the signal's number.
#include "platform/termination_requests.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pellora {

namespace {

int TerminationSockets[2] = {-1, -1};

void OnTerminationSignal(int signal) {
    const auto byte = static_cast<unsigned char>(signal);
    (void)!write(TerminationSockets[1], &byte, 1);
}

class SignalRequestSource : public TerminationRequestSource {
public:
    ~SignalRequestSource() override {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        for (int signal : {SIGTERM, SIGHUP, SIGINT})
            sigaction(signal, &action, nullptr);
        for (int& socket : TerminationSockets) {
            close(socket);
            socket = -1;
        }
    }

    int Descriptor() const override { return TerminationSockets[0]; }

    std::string ReadRequest() override {
        unsigned char signal;
        if (read(TerminationSockets[0], &signal, 1) != 1)
            return {};
        return strsignal(signal);
    }
};

} // namespace

std::unique_ptr<TerminationRequestSource> OpenTerminationRequestSource() {
    // One source per process: the signal handler has one place to write to.
    if (TerminationSockets[0] >= 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, TerminationSockets) != 0)
        return nullptr;
    // The loop reads only after poll says so, yet a signal must never block in its handler.
    for (int socket : TerminationSockets)
        fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    // Calls in progress go on; only the loop's wait ends early, and it looks then.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        sigaction(signal, &action, nullptr);
    return std::make_unique<SignalRequestSource>();
}

} // namespace pellora

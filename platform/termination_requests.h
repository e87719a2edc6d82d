// SPDX-License-Identifier: GPL-3.0-or-later
// What each platform provides to a program that must end in order when the system asks it to
// (log-out without a session manager, shut-down, kill). The Linux one, on the signals SIGTERM,
// SIGHUP and SIGINT, is linux/termination_requests.cpp.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QObject;

namespace pellora {

// Requests read from a descriptor that a program's own poll loop watches.
class TerminationRequestSource {
public:
    virtual ~TerminationRequestSource() = default;
    // Readable once a request came.
    virtual int Descriptor() const = 0;
    // Takes a pending request; what was asked, in words for a log line ("Terminated"), or
    // empty when none is pending.
    virtual std::string ReadRequest() = 0;
};

// From now on a request no longer ends the program at once but reaches the source. Null
// without the means to watch: the system's default stays.
std::unique_ptr<TerminationRequestSource> OpenTerminationRequestSource();

// From now on a request runs onRequest in the Qt event loop of the calling thread, for the
// first request only: the program is ending then. context (the application object) holds the
// watch. Without the means to watch, the system's default stays: it ends the program at once.
void WatchTerminationRequests(QObject* context, std::function<void()> onRequest);

} // namespace pellora

// SPDX-License-Identifier: GPL-3.0-or-later
// What each platform provides to a program that must end in order when the system asks it to
// (log-out without a session manager, shut-down, kill). The Linux one, on the signals SIGTERM,
// SIGHUP and SIGINT, is termination_requests_linux.cpp.
#pragma once

#include <functional>

class QObject;

namespace pellora {

// From now on a request runs onRequest in the Qt event loop of the calling thread, for the
// first request only: the program is ending then. context (the application object) holds the
// watch. Without the means to watch, the system's default stays: it ends the program at once.
void WatchTerminationRequests(QObject* context, std::function<void()> onRequest);

} // namespace pellora

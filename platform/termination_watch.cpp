// SPDX-License-Identifier: GPL-3.0-or-later
// Termination requests in the Qt event loop: the platform's source, watched by a notifier.
#include "platform/termination_requests.h"

#include <QObject>
#include <QSocketNotifier>

namespace pellora {

void WatchTerminationRequests(QObject* context, std::function<void()> onRequest) {
    std::shared_ptr<TerminationRequestSource> source = OpenTerminationRequestSource();
    if (!source)
        return;
    auto* notifier = new QSocketNotifier(source->Descriptor(), QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated,
                     [notifier, source, onRequest = std::move(onRequest)] {
                         notifier->setEnabled(false);
                         source->ReadRequest();
                         onRequest();
                     });
}

} // namespace pellora

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/device_listener.h"

#include "platform/device_events.h"

#include <QSocketNotifier>

namespace pellora {

DeviceListener::DeviceListener(uint16_t vendorId, uint16_t productId, QObject* parent)
    : QObject(parent), Events(OpenDeviceEventSource(vendorId, productId)) {
    if (!Events)
        return;
    Notifier = new QSocketNotifier(Events->Descriptor(), QSocketNotifier::Read, this);
    // ReadEvents drains the socket: the notifier fires again only for data that arrives later.
    connect(Notifier, &QSocketNotifier::activated, this,
            [this] { Events->ReadEvents([this](bool added) { emit DeviceChanged(added); }); });
}

// The notifier, a child, goes before the source whose descriptor it watches.
DeviceListener::~DeviceListener() {
    delete Notifier;
}

bool DeviceListener::IsListening() const {
    return Events != nullptr;
}

} // namespace pellora

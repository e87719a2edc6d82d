// SPDX-License-Identifier: GPL-3.0-or-later
// A StatusNotifierItem host registers with the watcher on the session bus; an XEmbed tray owns
// the tray selection of the X screen and announces itself by a MANAGER message to the root
// window. Both announce themselves, so a late area is heard of without polling.
#include "platform/notification_area.h"

#include "platform/linux/exported_menu.h"
#include "platform/linux/x11_atom.h"

#include <QAbstractNativeEventFilter>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>

#include <cstdlib>
#include <xcb/xcb.h>

namespace pellora {

namespace {

const char* const WatcherService = "org.kde.StatusNotifierWatcher";

// The XEmbed tray of the X screen: the owner of its selection. Desktops run one X screen, so
// it is screen 0's.
class XEmbedTray {
public:
    XEmbedTray() {
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        Connection = x11 ? x11->connection() : nullptr;
        if (Connection == nullptr)
            return;
        Root = xcb_setup_roots_iterator(xcb_get_setup(Connection)).data->root;
        Selection = InternAtom(Connection, "_NET_SYSTEM_TRAY_S0");
        Manager = InternAtom(Connection, "MANAGER");
    }

    bool OnX11() const { return Connection != nullptr; }

    bool Present() const {
        xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
            Connection, xcb_get_selection_owner(Connection, Selection), nullptr);
        const bool present = reply != nullptr && reply->owner != XCB_NONE;
        free(reply);
        return present;
    }

    // Adds the root window's structure events, which carry MANAGER, to what Qt asked for.
    void Watch() const {
        if (!OnX11())
            return; // offscreen or Wayland: only a StatusNotifierItem host can come
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            Connection, xcb_get_window_attributes(Connection, Root), nullptr);
        const uint32_t mask =
            (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        free(attributes);
        xcb_change_window_attributes(Connection, Root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(Connection);
    }

    bool Announces(const QByteArray& eventType, void* message) const {
        if (!OnX11() || eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* client = static_cast<xcb_client_message_event_t*>(message);
        return client->type == Manager && client->data.data32[1] == Selection;
    }

private:
    xcb_connection_t* Connection = nullptr;
    xcb_window_t Root = XCB_NONE;
    xcb_atom_t Selection = XCB_NONE;
    xcb_atom_t Manager = XCB_NONE;
};

constexpr std::chrono::milliseconds HostGrace{1000};

class AreaWatch : public QObject, public NotificationAreaWatch, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit AreaWatch(std::function<void()> onArrival) : OnArrival(std::move(onArrival)) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        auto* watcher = new QDBusServiceWatcher(WatcherService, bus,
                                                QDBusServiceWatcher::WatchForRegistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this,
                &AreaWatch::HostMayHaveCome);
        bus.connect(QString(), "/StatusNotifierWatcher", WatcherService,
                    "StatusNotifierHostRegistered", this, SLOT(HostMayHaveCome()));
        XEmbed.Watch();
        qApp->installNativeEventFilter(this);
    }
    ~AreaWatch() override { qApp->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        // A panel that is both an XEmbed tray and a StatusNotifierItem host may take the tray
        // selection a moment before its host registers, and Qt keeps the first kind it uses:
        // the host is given that moment, and calls sooner when it comes.
        if (XEmbed.Announces(eventType, message))
            QTimer::singleShot(HostGrace, this, [this] { OnArrival(); });
        return false;
    }

private slots:
    void HostMayHaveCome() {
        if (NotificationAreaDrawsIcon())
            OnArrival();
    }

private:
    const std::function<void()> OnArrival;
    const XEmbedTray XEmbed;
};

} // namespace

// A StatusNotifierItem host: Qt then shows the icon through it.
bool NotificationAreaDrawsIcon() {
    const QString watcher = WatcherService;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(watcher))
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(watcher, "/StatusNotifierWatcher",
                                                      "org.freedesktop.DBus.Properties", "Get");
    get << watcher << "IsStatusNotifierHostRegistered";
    const QDBusMessage reply = bus.call(get);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

bool ServeIconMenu(QMenu* menu) {
    auto* exported = menu->findChild<ExportedMenu*>(QString(), Qt::FindDirectChildrenOnly);
    return (exported ? exported : new ExportedMenu(menu))->ReplaceQtExport();
}

bool NotificationAreaPresent() {
    const XEmbedTray xembed;
    return NotificationAreaDrawsIcon() || (xembed.OnX11() && xembed.Present());
}

// An X desktop with a session bus, and no area on either.
bool NotificationAreaPending() {
    const XEmbedTray xembed;
    return xembed.OnX11() && QDBusConnection::sessionBus().isConnected() &&
           !QDBusConnection::sessionBus().interface()->isServiceRegistered(WatcherService) &&
           !xembed.Present();
}

std::unique_ptr<NotificationAreaWatch> WatchForNotificationArea(std::function<void()> onArrival) {
    return std::make_unique<AreaWatch>(std::move(onArrival));
}

} // namespace pellora

#include "notification_area.moc"

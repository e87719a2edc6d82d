#include "Tbprocs.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTextDocument>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {

const char* const IconIdProperty = "TrayIconId";
const char* const HostDrawsIconProperty = "TrayHostDrawsIcon";
const char* const WatcherService = "org.kde.StatusNotifierWatcher";

QSystemTrayIcon* FindIcon(QObject* window, uint32_t id) {
    for (QSystemTrayIcon* icon : window->findChildren<QSystemTrayIcon*>(Qt::FindDirectChildrenOnly))
        if (icon->property(IconIdProperty).toUInt() == id)
            return icon;
    return nullptr;
}

// Whether the desktop's tray is a StatusNotifierItem host. Qt then shows the icon through
// it; such hosts draw the icon, its tip and its menu themselves and some never report a click.
bool TrayHostDrawsIcon() {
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

int MouseMessageOf(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        return WM_LBUTTONDOWN;
    case QSystemTrayIcon::DoubleClick:
        return WM_LBUTTONDBLCLK;
    case QSystemTrayIcon::Context:
        return WM_RBUTTONDOWN;
    case QSystemTrayIcon::MiddleClick:
        return WM_MBUTTONDOWN;
    default:
        return 0;
    }
}

// The tip is plain text, as the shell's is. A StatusNotifierItem host shows it as the plain
// title it is. For other trays Qt draws the tip and takes text that might be markup for rich
// text, where a name could load any local file as an image: such text goes as rich text that
// shows it literally, unwrapped as a plain tip. Ordinary text reaches every tray unchanged.
void SetTip(QSystemTrayIcon* trayIcon, const QString& tip) {
    const bool qtDrawsTip = !trayIcon->property(HostDrawsIconProperty).toBool();
    trayIcon->setToolTip(qtDrawsTip && Qt::mightBeRichText(tip)
                             ? "<p style=\"white-space:pre\">" + tip.toHtmlEscaped() + "</p>"
                             : tip);
}

// Makes the icon and shows it.
void ShowIcon(QObject* window, uint32_t id, const QIcon& icon, const QString& tip,
              QMenu* hostMenu) {
    auto* trayIcon = new QSystemTrayIcon(icon, window);
    trayIcon->setProperty(IconIdProperty, id);
    const bool hostDrawsIcon = TrayHostDrawsIcon();
    trayIcon->setProperty(HostDrawsIconProperty, hostDrawsIcon);
    SetTip(trayIcon, tip);
    if (hostMenu != nullptr && hostDrawsIcon)
        trayIcon->setContextMenu(hostMenu);
    QObject::connect(trayIcon, &QSystemTrayIcon::activated, window,
                     [window, id](QSystemTrayIcon::ActivationReason reason) {
                         const int message = MouseMessageOf(reason);
                         if (message == 0)
                             return;
                         TTrayIconMessage event(id, message);
                         QCoreApplication::sendEvent(window, &event);
                     });
    // Shown even without a tray yet: Qt docks the icon when an XEmbed tray appears.
    trayIcon->show();
}

// The XEmbed tray of the X screen: the owner of its selection, announced by a MANAGER message
// to the root window. Desktops run one X screen, so it is screen 0's.
class TXEmbedTray {
public:
    TXEmbedTray() {
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        Connection = x11 ? x11->connection() : nullptr;
        if (Connection == nullptr)
            return;
        Root = xcb_setup_roots_iterator(xcb_get_setup(Connection)).data->root;
        Selection = Atom("_NET_SYSTEM_TRAY_S0");
        Manager = Atom("MANAGER");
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
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            Connection, xcb_get_window_attributes(Connection, Root), nullptr);
        const uint32_t mask =
            (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        free(attributes);
        xcb_change_window_attributes(Connection, Root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(Connection);
    }

    bool Announces(void* message) const {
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

    xcb_atom_t Atom(const char* name) const {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            Connection, xcb_intern_atom(Connection, 0, static_cast<uint16_t>(strlen(name)), name),
            nullptr);
        const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
        free(reply);
        return atom;
    }
};

} // namespace

// An icon added while the desktop has no notification area. Qt chooses how tray icons are
// shown (StatusNotifierItem or XEmbed) once per process, when it makes the first one: so the
// icon is made once an area appears, and until then this keeps what it will show. Both kinds
// announce themselves (the watcher on the session bus, the tray by an X message): nothing
// polls.
class TPendingIcon : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    TPendingIcon(QObject* window, uint32_t id, const QIcon& icon, const QString& tip,
                 QMenu* hostMenu)
        : QObject(window), Id(id), Icon(icon), Tip(tip), HostMenu(hostMenu) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        auto* watcher = new QDBusServiceWatcher(WatcherService, bus,
                                                QDBusServiceWatcher::WatchForRegistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this,
                &TPendingIcon::HostMayHaveCome);
        bus.connect(QString(), "/StatusNotifierWatcher", WatcherService,
                    "StatusNotifierHostRegistered", this, SLOT(HostMayHaveCome()));
        XEmbed.Watch();
        qApp->installNativeEventFilter(this);
    }
    ~TPendingIcon() override { qApp->removeNativeEventFilter(this); }

    // Whether the icon has to wait: an X desktop with a session bus, and no area on either.
    static bool MustWait() {
        const TXEmbedTray xembed;
        return xembed.OnX11() && QDBusConnection::sessionBus().isConnected() &&
               !QDBusConnection::sessionBus().interface()->isServiceRegistered(WatcherService) &&
               !xembed.Present();
    }

    const uint32_t Id;
    QIcon Icon;
    QString Tip;

    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override {
        if (XEmbed.Announces(message))
            QMetaObject::invokeMethod(this, &TPendingIcon::AreaCame, Qt::QueuedConnection);
        return false;
    }

private slots:
    void HostMayHaveCome() {
        if (TrayHostDrawsIcon())
            AreaCame();
    }

private:
    QMenu* const HostMenu;
    const TXEmbedTray XEmbed;

    void AreaCame() {
        QObject* window = parent();
        if (window == nullptr) // both kinds of area came at once
            return;
        setParent(nullptr);
        ShowIcon(window, Id, Icon, Tip, HostMenu);
        deleteLater();
    }
};

namespace {

TPendingIcon* FindPendingIcon(QObject* window, uint32_t id) {
    for (TPendingIcon* icon : window->findChildren<TPendingIcon*>(Qt::FindDirectChildrenOnly))
        if (icon->Id == id)
            return icon;
    return nullptr;
}

} // namespace

bool TaskBarAddIcon(QObject* window, uint32_t id, const QIcon& icon, const QString& tip,
                    QMenu* hostMenu) {
    if (FindIcon(window, id) != nullptr || FindPendingIcon(window, id) != nullptr)
        return false;
    if (TPendingIcon::MustWait()) {
        new TPendingIcon(window, id, icon, tip, hostMenu);
        return false;
    }
    ShowIcon(window, id, icon, tip, hostMenu);
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TaskBarModifyIcon(QObject* window, uint32_t id, const QIcon& icon, const QString& tip) {
    if (TPendingIcon* pending = FindPendingIcon(window, id)) {
        pending->Icon = icon;
        pending->Tip = tip;
        return false;
    }
    QSystemTrayIcon* trayIcon = FindIcon(window, id);
    if (trayIcon == nullptr)
        return false;
    trayIcon->setIcon(icon);
    SetTip(trayIcon, tip);
    return true;
}

bool TaskBarDeleteIcon(QObject* window, uint32_t id) {
    delete FindPendingIcon(window, id);
    QSystemTrayIcon* trayIcon = FindIcon(window, id);
    if (trayIcon == nullptr)
        return false;
    trayIcon->hide();
    delete trayIcon;
    return true;
}

#include "Tbprocs.moc"

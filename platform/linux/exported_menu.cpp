// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/exported_menu.h"

#include <QAction>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>

#include <optional>

namespace pellora {

namespace {

// Object path of Qt's menu export on the icon item's connection; ReplaceQtExport requires
// something registered here before it takes the path over.
const char* const MenuPath = "/MenuBar";
// Dynamic property on each QAction that holds its exported id; the id lives as long as the action
// does.
const char* const IdProperty = "ExportedMenuId";

} // namespace

// Traced through the loop: "Desk_lamp" gives "Desk__lamp"; "&Save && quit" gives "_Save & quit";
// "A&b&c" gives "A_bc", because only the first single "&" becomes "_". A trailing lone "&" has no
// following character and is dropped.
QString ExportedMenuLabel(const QString& caption) {
    QString label;
    bool keyMarked = false;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        const QChar c = caption[i];
        if (c == '_') {
            label += "__";
        } else if (c != '&') {
            label += c;
        } else if (i + 1 < caption.size() && caption[i + 1] == '&') {
            label += '&';
            ++i;
        } else if (!keyMarked && i + 1 < caption.size()) {
            // Qt takes the first mark for the access key and shows no other mark.
            label += '_';
            keyMarked = true;
        }
    }
    return label;
}

// Field order must match the D-Bus signature named in the header; the reading operator reads the
// same order.
QDBusArgument& operator<<(QDBusArgument& argument, const ExportedMenuItem& item) {
    argument.beginStructure();
    argument << item.Id << item.Properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ExportedMenuItem& item) {
    argument.beginStructure();
    argument >> item.Id >> item.Properties;
    argument.endStructure();
    return argument;
}

// Each child is wrapped in a variant to form the "av" part. QVariant::fromValue needs the layout
// meta type that the constructor registers.
QDBusArgument& operator<<(QDBusArgument& argument, const ExportedMenuLayout& layout) {
    argument.beginStructure();
    argument << layout.Id << layout.Properties;
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    for (const ExportedMenuLayout& child : layout.Children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ExportedMenuLayout& layout) {
    argument.beginStructure();
    argument >> layout.Id >> layout.Properties;
    // Each child arrives as a variant holding a nested argument, which is read recursively into a
    // fresh layout.
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        ExportedMenuLayout childLayout;
        qvariant_cast<QDBusArgument>(child.variant()) >> childLayout;
        layout.Children.append(childLayout);
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const ExportedMenuItemKeys& keys) {
    argument.beginStructure();
    argument << keys.Id << keys.Keys;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ExportedMenuItemKeys& keys) {
    argument.beginStructure();
    argument >> keys.Id >> keys.Keys;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const ExportedMenuEvent& event) {
    argument.beginStructure();
    argument << event.Id << event.EventId << event.Data << event.Timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ExportedMenuEvent& event) {
    argument.beginStructure();
    argument >> event.Id >> event.EventId >> event.Data >> event.Timestamp;
    argument.endStructure();
    return argument;
}

// The menu is the QObject parent, so this export is deleted with the menu. The D-Bus types are
// registered before any registerObject so that the slots' arguments can be marshalled. The event
// filter feeds eventFilter.
ExportedMenu::ExportedMenu(QMenu* menu) : QObject(menu), Menu(menu) {
    qDBusRegisterMetaType<ExportedMenuItem>();
    qDBusRegisterMetaType<QList<ExportedMenuItem>>();
    qDBusRegisterMetaType<ExportedMenuLayout>();
    qDBusRegisterMetaType<ExportedMenuItemKeys>();
    qDBusRegisterMetaType<QList<ExportedMenuItemKeys>>();
    qDBusRegisterMetaType<ExportedMenuEvent>();
    qDBusRegisterMetaType<QList<ExportedMenuEvent>>();
    menu->installEventFilter(this);
}

bool ExportedMenu::ReplaceQtExport() {
    // Qt serves each icon item on a connection of its own, named as the item's bus name:
    // "org.kde.StatusNotifierItem-<process id>-<count>", counting the items of the process.
    // The item shown last has the highest count. This is Qt's own naming, not an interface:
    // platform.qt_menu_export fails when it changes.
    std::optional<QDBusConnection> itemConnection;
    // Counts up from 1 and stops at the first name with no connection, keeping the last one found.
    // For example, with "-1" and "-2" connected and "-3" not, the "-2" connection is used.
    for (int count = 1;; ++count) {
        const QDBusConnection connection(QString("org.kde.StatusNotifierItem-%1-%2")
                                             .arg(QCoreApplication::applicationPid())
                                             .arg(count));
        if (!connection.isConnected())
            break;
        itemConnection = connection;
    }
    if (!itemConnection || itemConnection->objectRegisteredAt(MenuPath) == nullptr)
        return false;
    // Qt's object must be removed first; registerObject fails on a path that is already taken.
    itemConnection->unregisterObject(MenuPath);
    if (!itemConnection->registerObject(MenuPath, this,
                                        QDBusConnection::ExportAllSlots |
                                            QDBusConnection::ExportAllSignals |
                                            QDBusConnection::ExportAllProperties))
        return false;
    // A host that read Qt's labels meanwhile reads them again.
    AnnounceLayoutChange();
    return true;
}

QString ExportedMenu::TextDirection() const {
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? "rtl" : "ltr";
}

// Ids are handed out on first use, starting at 1 because LastId starts at 0 and is incremented
// before use; 0 stays free for the root. LastId only grows, so an id is never reused.
int ExportedMenu::IdOf(QAction* action) {
    QVariant id = action->property(IdProperty);
    if (!id.isValid()) {
        id = ++LastId;
        action->setProperty(IdProperty, id);
    }
    return id.toInt();
}

// Linear search over the menu's actions; as a side effect it gives an id to any action that had
// none. Id 0 never matches, so the root yields null.
QAction* ExportedMenu::ActionOf(int id) {
    for (QAction* action : Menu->actions())
        if (IdOf(action) == id)
            return action;
    return nullptr;
}

// An empty name list returns every computed property. Otherwise only the requested names that were
// computed are returned, and unknown names are dropped. Separators get no label or enabled flag.
QVariantMap ExportedMenu::PropertiesOf(QAction* action, const QStringList& names) {
    QVariantMap properties;
    if (action->isSeparator()) {
        properties["type"] = "separator";
    } else {
        properties["label"] = ExportedMenuLabel(action->text());
        properties["enabled"] = action->isEnabled();
        if (action->isCheckable()) {
            properties["toggle-type"] = "checkmark";
            properties["toggle-state"] = action->isChecked() ? 1 : 0;
        }
    }
    properties["visible"] = action->isVisible();
    if (names.isEmpty())
        return properties;
    QVariantMap named;
    for (const QString& name : names)
        if (properties.contains(name))
            named[name] = properties[name];
    return named;
}

uint ExportedMenu::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                             ExportedMenuLayout& layout) {
    // Root id 0 lists the menu's actions as children only when recursionDepth is nonzero. The
    // children carry empty child lists because the menu is flat. An unknown id returns that id
    // with no properties.
    layout = {parentId, {}, {}};
    if (parentId == 0) {
        layout.Properties["children-display"] = "submenu";
        if (recursionDepth != 0)
            for (QAction* action : Menu->actions())
                layout.Children.append({IdOf(action), PropertiesOf(action, propertyNames), {}});
    } else if (QAction* action = ActionOf(parentId)) {
        layout.Properties = PropertiesOf(action, propertyNames);
    }
    // The same counter that LayoutUpdated announces, so a host can tell whether its copy is
    // current.
    return Revision;
}

QList<ExportedMenuItem> ExportedMenu::GetGroupProperties(const QList<int>& ids,
                                                         const QStringList& propertyNames) {
    QList<ExportedMenuItem> items;
    // Unknown ids and the root id 0 are skipped without an error, since ActionOf returns null for
    // both.
    for (int id : ids)
        if (QAction* action = ActionOf(id))
            items.append({id, PropertiesOf(action, propertyNames)});
    return items;
}

QDBusVariant ExportedMenu::GetProperty(int id, const QString& name) {
    QAction* action = ActionOf(id);
    // An unknown id or property name gives an empty variant.
    return QDBusVariant(action ? PropertiesOf(action, {name}).value(name) : QVariant());
}

// The data and timestamp are ignored. "opened" and "closed" are honoured only for the root, the
// only node that has a Qt menu behind it.
void ExportedMenu::Event(int id, const QString& eventId, const QDBusVariant&, uint) {
    if (eventId == "clicked") {
        // After the answer: the entry may end the program.
        if (QAction* action = ActionOf(id))
            QMetaObject::invokeMethod(action, &QAction::trigger, Qt::QueuedConnection);
    } else if (eventId == "opened" && id == 0) {
        emit Menu->aboutToShow();
    } else if (eventId == "closed" && id == 0) {
        emit Menu->aboutToHide();
    }
}

QList<int> ExportedMenu::EventGroup(const QList<ExportedMenuEvent>& events) {
    QList<int> idErrors;
    for (const ExportedMenuEvent& event : events) {
        // Id 0 is accepted because it is the root; other ids with no action are returned to the
        // caller as errors, and the remaining events go to Event.
        if (event.Id != 0 && ActionOf(event.Id) == nullptr)
            idErrors.append(event.Id);
        else
            Event(event.Id, event.EventId, event.Data, event.Timestamp);
    }
    return idErrors;
}

// Emitting aboutToShow lets the menu's owner rebuild entries; the resulting action events reach
// eventFilter and are announced from there.
bool ExportedMenu::AboutToShow(int id) {
    if (id == 0)
        emit Menu->aboutToShow();
    // A change it brings is announced by LayoutUpdated.
    return false;
}

QList<int> ExportedMenu::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
    for (int id : ids) {
        if (id != 0 && ActionOf(id) == nullptr)
            idErrors.append(id);
        else
            AboutToShow(id);
    }
    // The list of entries needing an update is always empty; bad ids come back through idErrors.
    return {};
}

// The event is only observed and then passed on, never consumed.
bool ExportedMenu::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionRemoved ||
        event->type() == QEvent::ActionChanged)
        AnnounceLayoutChange();
    return QObject::eventFilter(watched, event);
}

// Changes that come together are announced once, when the event loop runs again.
void ExportedMenu::AnnounceLayoutChange() {
    // Example: three ActionAdded events in one pass set the flag once and produce a single
    // LayoutUpdated with revision 2, starting from 1.
    if (LayoutChangeAnnounced)
        return;
    LayoutChangeAnnounced = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The flag is cleared before emitting, so a change made while the signal runs
            // schedules a new announcement. Parent 0 marks the whole menu as changed.
            LayoutChangeAnnounced = false;
            emit LayoutUpdated(++Revision, 0);
        },
        Qt::QueuedConnection);
}

} // namespace pellora

// SPDX-License-Identifier: GPL-3.0-or-later
// The icon's menu as a StatusNotifierItem host reads it over the session bus
// (com.canonical.dbusmenu), the Linux side of ServeIconMenu (platform/notification_area.h).
// Qt exports the menu of a tray icon itself, but turns the first "&" of an entry into an access
// key mark and leaves "_" as one: a switch named "Desk_lamp" would show as "Desklamp". This
// export takes the place of Qt's at the same object path and labels each entry with
// ExportedMenuLabel. The menu is flat; each entry keeps its id while it lives.
#pragma once

#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class QMenu;
class QAction;

namespace pellora {

// A Qt menu entry's text as the label of the exported entry: the same access key, every other
// character as the Qt menu shows it. A Qt menu marks an entry's access key with "&" ("&&" is an
// "&"); the exported menu marks it with "_" ("__" is a "_").
QString ExportedMenuLabel(const QString& caption);

// An entry with its properties: (ia{sv}).
struct ExportedMenuItem {
    int Id = 0;
    QVariantMap Properties;
};
// An entry of the layout, with its children: (ia{sv}av).
struct ExportedMenuLayout {
    int Id = 0;
    QVariantMap Properties;
    QList<ExportedMenuLayout> Children;
};
// An entry's removed properties: (ias).
struct ExportedMenuItemKeys {
    int Id = 0;
    QStringList Keys;
};
// What happened to an entry: (isvu).
struct ExportedMenuEvent {
    int Id = 0;
    QString EventId;
    QDBusVariant Data;
    uint Timestamp = 0;
};

class ExportedMenu : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ Version)
    Q_PROPERTY(QString TextDirection READ TextDirection)
    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(QStringList IconThemePath READ IconThemePath)

public:
    explicit ExportedMenu(QMenu* menu);

    // Serves the menu at the object path of Qt's export, on the connection of Qt's icon item
    // of this process, in place of Qt's. False when there is no such item.
    bool ReplaceQtExport();

    uint Version() const { return 3; }
    QString TextDirection() const;
    QString Status() const { return "normal"; }
    QStringList IconThemePath() const { return {}; }

public slots:
    // The types are named in full: Qt D-Bus finds them by the names written here.
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   pellora::ExportedMenuLayout& layout);
    QList<pellora::ExportedMenuItem> GetGroupProperties(const QList<int>& ids,
                                                        const QStringList& propertyNames);
    QDBusVariant GetProperty(int id, const QString& name);
    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
    QList<int> EventGroup(const QList<pellora::ExportedMenuEvent>& events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

signals:
    void ItemsPropertiesUpdated(const QList<pellora::ExportedMenuItem>& updatedProperties,
                                const QList<pellora::ExportedMenuItemKeys>& removedProperties);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMenu* const Menu;
    uint Revision = 1;
    int LastId = 0;
    bool LayoutChangeAnnounced = false;

    int IdOf(QAction* action);
    QAction* ActionOf(int id);
    QVariantMap PropertiesOf(QAction* action, const QStringList& names);
    void AnnounceLayoutChange();
};

} // namespace pellora

Q_DECLARE_METATYPE(pellora::ExportedMenuItem)
Q_DECLARE_METATYPE(pellora::ExportedMenuLayout)
Q_DECLARE_METATYPE(pellora::ExportedMenuItemKeys)
Q_DECLARE_METATYPE(pellora::ExportedMenuEvent)

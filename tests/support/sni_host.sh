# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the desktop tests with a StatusNotifierItem host (sourced after session.sh, inside
# a private session bus): xfce4-panel as a panel of one notification area along the top, and
# the properties of the item that the program under test registers with it.

export NO_AT_BRIDGE=1 # no accessibility bus besides ours
# Services the bus starts (the panel's settings daemon) read the same folders.
dbus-update-activation-environment XDG_CONFIG_HOME XDG_RUNTIME_DIR NO_AT_BRIDGE

# A panel of one item along the top: the notification area, with our icon at the left.
write_panel_settings() {
    mkdir -p config/xfce4/xfconf/xfce-perchannel-xml
    cat >config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml <<'PANEL'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="length" type="uint" value="100"/>
      <property name="size" type="uint" value="26"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
PANEL
}

watcher() {
    dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher \
        /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get \
        string:org.kde.StatusNotifierWatcher "string:$1" 2>/dev/null
}

# Starts the panel (PID in panel_pid) and waits until it is the host.
start_sni_host() {
    write_panel_settings
    xfce4-panel --disable-wm-check >panel.log 2>&1 &
    panel_pid=$!
    wait_until 'watcher IsStatusNotifierHostRegistered | grep -q "boolean true"'
}

# Waits for the program's item and sets service and path to it.
service= path=
find_sni_item() {
    wait_until 'watcher RegisteredStatusNotifierItems | grep -q "string \""'
    local item
    item=$(watcher RegisteredStatusNotifierItems | sed -n 's/.*string "\([^"]*\)".*/\1/p' | head -n 1)
    service=${item%%/*}
    path=/${item#*/}
    [ "$path" != "/$item" ] || path=/StatusNotifierItem
}

property() {
    dbus-send --session --print-reply --dest="$service" "$path" \
        org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem "string:$1"
}
# The icon's images as the host reads them, as one checksum.
item_icon() { property IconPixmap | tail -n +2 | md5sum | cut -d' ' -f1; }
# The tip's title.
item_tip() { property ToolTip | sed -n 's/^ *string "\(.*\)"$/\1/p' | sed -n 2p; }

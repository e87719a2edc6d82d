#!/usr/bin/env bash
# Smoke run of the production Pellora with xfce4-panel, a StatusNotifierItem host: the icon
# is shown through D-Bus, the host draws the icon's menu from what Pellora exports, and a
# click reaches Pellora as an activation. Screenshots stay in the artefact folder.
# Usage: tray_sni_smoke.sh PELLORA SIM_TOOL SIM_LIBRARY_DIR ARTEFACTS
# Runs itself again inside a private session bus (dbus-run-session).
set -euo pipefail

if [ "${TRAY_SNI_SESSION:-}" != 1 ]; then
    exec env TRAY_SNI_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi

pellora=$1 sim_tool=$2 sim_library_dir=$3 artefacts=$4
here=$(cd "$(dirname "$0")" && pwd)

xvfb_pid= panel_pid= pellora_pid=
running_helpers() { echo $pellora_pid $panel_pid $xvfb_pid; }
source "$here/../../desktop/session.sh"

export NO_AT_BRIDGE=1 # no accessibility bus besides ours
# Services the bus starts (the panel's settings daemon) read the same folders.
dbus-update-activation-environment XDG_CONFIG_HOME XDG_RUNTIME_DIR NO_AT_BRIDGE
lamp=$(sim add-switch serial=KV000001 name='Desk lamp')
printf '%s\r\n' '[Main]' 'info=0' '[Switch]' 'n=1' '1=KV000001' >config/Pellora.ini
# A panel of one item along the top: the notification area, with our icon at the left.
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

watcher() {
    dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher \
        /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get \
        string:org.kde.StatusNotifierWatcher "string:$1" 2>/dev/null
}

start_xvfb
xfce4-panel --disable-wm-check >panel.log 2>&1 &
panel_pid=$!
wait_until 'watcher IsStatusNotifierHostRegistered | grep -q "boolean true"'

LSAN_OPTIONS=suppressions=$here/qt_dbus_leaks.supp \
    LD_LIBRARY_PATH=$sim_library_dir "$pellora" >pellora.log 2>&1 &
pellora_pid=$!
wait_until 'watcher RegisteredStatusNotifierItems | grep -q "string \""'
item=$(watcher RegisteredStatusNotifierItems | sed -n 's/.*string "\([^"]*\)".*/\1/p' | head -n 1)
service=${item%%/*}
path=/${item#*/}
[ "$path" != "/$item" ] || path=/StatusNotifierItem
property() {
    dbus-send --session --print-reply --dest="$service" "$path" \
        org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem "string:$1"
}
# Pellora hands the host a menu of its own: the switch, Configure, About and Exit.
property Menu | grep -q 'object path "/MenuBar"' || fail "no menu exported: $(property Menu)"
property ToolTip | grep -q '"Desk lamp"' || fail "tip: $(property ToolTip)"
# The host has drawn the icon at the panel's left end: more than the panel's one colour.
wait_until 'import -window root -crop 20x20+1+1 +repage icon-spot.png && painted icon-spot.png'
shot icon

# A left click on the icon: the host calls Activate, Pellora switches the single switch. The
# tip then names the switch by its new name; the host shows the title as plain text, so a
# name holding markup goes as it is.
sim set "$lamp" 'name=Desk lamp <b>bold</b>'
xdotool mousemove 11 13 click 1
wait_until '[ "$(sim get "$lamp" on)" = yes ]'
shot after-activate
property ToolTip | grep -qF '"Desk lamp <b>bold</b>"' || fail "tip: $(property ToolTip)"
sim set "$lamp" 'name=Desk lamp'

# The menu the host draws: announced, then its layout read from Pellora over D-Bus.
dbus-send --session --print-reply --dest="$service" /MenuBar com.canonical.dbusmenu.AboutToShow \
    int32:0 >/dev/null
layout=$(dbus-send --session --print-reply --dest="$service" /MenuBar \
    com.canonical.dbusmenu.GetLayout int32:0 int32:-1 array:string:)
# The id of an entry: the last one named before its label.
entry_id() { awk -v label="\"$1\"" '/^ *int32 [0-9]+$/ { id = $2 } index($0, label) { print id; exit }' <<<"$layout"; }
for label in 'Desk lamp' '_Configure...' '_About...' 'E_xit'; do
    [ -n "$(entry_id "$label")" ] || fail "the menu lacks $label: $layout"
done
# Choosing the switch's entry in the host's menu switches it back off.
click_entry() {
    dbus-send --session --type=method_call --dest="$service" /MenuBar \
        com.canonical.dbusmenu.Event "int32:$(entry_id "$1")" string:clicked variant:int32:0 uint32:0
}
click_entry 'Desk lamp'
wait_until '[ "$(sim get "$lamp" on)" = no ]'

# A right click on the panel's icon: the host announces its menu, for which Pellora reads the
# switch's state, and shows it; only then can the absence of a menu of Pellora's own count.
sim clear-log
xdotool mousemove 13 13 click 3
wait_until 'sim log | grep -q "^usb_control_msg "'
shot host-menu
[ -z "$(xdotool search --onlyvisible --class '^Pellora$' 2>/dev/null || true)" ] ||
    fail "Pellora opened a menu of its own beside the host's"
xdotool key Escape || true

click_entry 'E_xit'
status=0
wait "$pellora_pid" || status=$?
pellora_pid=
[ "$status" = 0 ] || fail "Pellora ended with $status: $(cat pellora.log)"
grep -qF '[DO NOT EDIT THIS FILE]' config/Pellora.ini || fail "the settings were not written"
echo "StatusNotifierItem smoke run passed"

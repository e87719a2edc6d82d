#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package, installs it into a clean Debian 12 root and checks what users and
# the Debian tools see: the files, the udev rule, the desktop entries, the manual pages,
# the AppStream listings, lintian, the record helper, and what removing and purging leave behind.
# Usage: deb_test.sh SOURCE_DIR [DEBIAN_MIRROR]
set -euo pipefail

source_dir=$(cd "$1" && pwd)
mirror=${2:-http://deb.debian.org/debian}
cache_dir=$source_dir/build/debian-root
skipped=77

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing into a Debian root needs root"
    exit $skipped
fi

# shellcheck source=checks.sh
source "$(dirname "$0")/checks.sh"

# --- the package, and a clean Debian root with its dependencies ----------------------------
# systemd brings the seat rules that act on the rule's tag, as on every desktop system.
mapfile -t built < <(bash "$source_dir/scripts/debian-root.sh" "$source_dir" package "$mirror" systemd)
[ ${#built[@]} -eq 2 ] || exit 1
deb=${built[0]}
root_tar=${built[1]}
echo "package: $deb"
dpkg-deb --field "$deb" Package Version Depends Recommends

check "lintian reports no error" lintian --fail-on error --display-level '>=pedantic' "$deb"

root=$(mktemp -d "$cache_dir/root.XXXXXX")
cleanup() {
    # Nothing is mounted below the root, so removing it cannot reach outside.
    if findmnt -rno TARGET | grep -q "^$root"; then
        echo "left mounted below $root; not removed"
    else
        rm -rf "$root"
    fi
}
trap cleanup EXIT
tar -C "$root" -xf "$root_tar"
root_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
in_root() { chroot "$root" env PATH=$root_path "$@"; }

cp "$deb" "$root/tmp/pellora.deb"
# udev is installed in the root but not running: the maintainer scripts must cope.
check "the package installs into the clean root" in_root dpkg -i /tmp/pellora.deb

# --- files ---------------------------------------------------------------------------------
files_are_installed() {
    local ok=0 path mode actual
    while read -r path mode; do
        actual=$(stat -c %a "$root$path" 2>/dev/null) || { echo "missing: $path"; ok=1; continue; }
        [ "$actual" = "$mode" ] || { echo "mode $actual, not $mode: $path"; ok=1; }
    done <<'LIST'
/usr/bin/PLW 755
/usr/bin/Pellora 755
/usr/bin/PLW_Serializer 755
/usr/bin/pellora-mqtt 755
/usr/lib/systemd/system/pellora-mqtt.service 644
/usr/lib/systemd/user/pellora-mqtt.service 644
/usr/lib/sysusers.d/pellora.conf 644
/etc/pellora/mqtt.conf 644
/usr/libexec/pellora/pellora-record-switch 755
/usr/lib/udev/rules.d/70-pellora.rules 644
/usr/share/applications/pellora.desktop 644
/usr/share/applications/pellora-serializer.desktop 644
/etc/xdg/autostart/pellora.desktop 644
/usr/share/icons/hicolor/scalable/apps/pellora.svg 644
/usr/share/icons/hicolor/16x16/apps/pellora.png 644
/usr/share/icons/hicolor/48x48/apps/pellora.png 644
/usr/share/icons/hicolor/256x256/apps/pellora.png 644
/usr/share/man/man1/PLW.1.gz 644
/usr/share/man/man1/Pellora.1.gz 644
/usr/share/man/man1/PLW_Serializer.1.gz 644
/usr/share/man/man1/pellora-mqtt.1.gz 644
/usr/share/bash-completion/completions/PLW 644
/usr/share/dbus-1/interfaces/example.pellora.Pellora1.xml 644
/usr/share/metainfo/example.pellora.Pellora.metainfo.xml 644
/usr/share/metainfo/example.pellora.Serializer.metainfo.xml 644
/usr/share/doc/pellora/copyright 644
/usr/share/doc/pellora/changelog.gz 644
/var/lib/pellora/installed 755
LIST
    return $ok
}
check "every file is installed with its mode" files_are_installed

every_library_is_found() {
    local missing
    missing=$(in_root sh -c 'dpkg -L pellora | grep -E "^/usr/(bin|libexec)/.*[^/]$" |
        while read -r f; do [ -d "$f" ] || ldd "$f"; done' 2>&1 | grep 'not found')
    [ -z "$missing" ] || { echo "$missing"; return 1; }
}
check "the programs find every library they need" every_library_is_found

# --- the udev rule -------------------------------------------------------------------------
rule=/usr/lib/udev/rules.d/70-pellora.rules
rule_parses() {
    local output
    if in_root udevadm verify --help >/dev/null 2>&1; then
        in_root udevadm verify "$rule"
        return
    fi
    # udevadm of Debian 12 has no "verify"; "test" reads every rule before it looks for the
    # device and reports each line it cannot use with the file's name.
    output=$(in_root udevadm test /devices/virtual/none 2>&1 || true)
    grep -q "Reading rules file: $rule" <<<"$output" || { echo "$output"; return 1; }
    ! grep "^$rule" <<<"$output"
}
check "udevadm parses the rule without complaint" rule_parses

# Devices made up in the root's /sys, a plain folder there: "udevadm test" applies every rule
# to one and prints its tags and the programs it would run (it runs none). The variable lets it
# take a /sys that is not the kernel's.
usb_devpath=/devices/pci0000:00/0000:00:14.0/usb1
usb_devices=/sys$usb_devpath
make_device() {
    local dir=$root$usb_devices/$1 vendor=$2 product=$3 type=$4 serial=$5
    mkdir -p "$dir" "$root/sys/bus/usb"
    ln -sfn ../../../../../bus/usb "$dir/subsystem"
    printf 'MAJOR=189\nMINOR=1\nDEVNAME=bus/usb/001/002\nDEVTYPE=%s\nPRODUCT=%s/%s/100\n' \
        "$type" "$vendor" "$product" >"$dir/uevent"
    echo "$vendor" >"$dir/idVendor"
    echo "$product" >"$dir/idProduct"
    printf '%s\n' "$serial" >"$dir/serial"
}
rule_acts_on() {
    local action=$1 name=$2 expected_tag=$3 expected_run=$4 output tagged run
    output=$(SYSTEMD_DEVICE_VERIFY_SYSFS=0 in_root udevadm test --action="$action" \
        "$usb_devices/$name" 2>&1) || { echo "$output"; return 1; }
    tagged=no
    grep -q '^TAGS=.*:uaccess:' <<<"$output" && tagged=yes
    run=$(grep "^run: '$helper " <<<"$output" | sed "s|^run: '$helper ||; s|'\$||")
    [ "$tagged" = "$expected_tag" ] && [ "${run:--}" = "$expected_run" ] ||
        { echo "uaccess: $tagged, helper run with: ${run:--}"; return 1; }
}
helper=/usr/libexec/pellora/pellora-record-switch
make_device 1-1 16c0 2823 usb_device KV000001
make_device 1-2 16c0 2823 usb_device "KV'1 \"2"
make_device 1-1:1.0 16c0 2823 usb_interface KV000001
make_device 1-3 046d c52b usb_device KV000001
make_device 1-4 16c0 05dc usb_device KV000001
# action, device, tagged for the seat, the helper's argument as udev would pass it: the device
# path, whatever the serial number holds
while read -r action device tagged argument; do
    check "the rule on $action of $device: uaccess $tagged, helper $argument" \
        rule_acts_on "$action" "$device" "$tagged" "$argument"
done <<'CASES'
add 1-1 yes '/devices/pci0000:00/0000:00:14.0/usb1/1-1'
change 1-1 yes '/devices/pci0000:00/0000:00:14.0/usb1/1-1'
remove 1-1 no -
add 1-2 yes '/devices/pci0000:00/0000:00:14.0/usb1/1-2'
add 1-1:1.0 no -
add 1-3 no -
add 1-4 no -
CASES

# The seat's user gets access from the tag; the MQTT bridge's service user from the group,
# with Debian's mode for USB device nodes, so nobody else may write. The owner stays.
rule_sets_only_the_group() {
    [ "$(grep -E 'MODE|GROUP|OWNER' "$root$rule")" = 'GROUP="pellora", MODE="0664"' ]
}
check "the rule sets the group pellora, Debian's mode and no owner" rule_sets_only_the_group

bridge_user_is_made() {
    [ "$(in_root id -gn pellora-mqtt)" = pellora ] && in_root getent group pellora >/dev/null
}
check "installing makes the group pellora and the bridge's user in it" bridge_user_is_made

bridge_units_start_the_program() {
    local unit program ok=0
    for unit in /usr/lib/systemd/system/pellora-mqtt.service \
        /usr/lib/systemd/user/pellora-mqtt.service; do
        program=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$root$unit")
        [ "$program" = /usr/bin/pellora-mqtt ] || { echo "$unit: '$program'"; ok=1; }
    done
    grep -qx 'User=pellora-mqtt' "$root/usr/lib/systemd/system/pellora-mqtt.service" || ok=1
    return $ok
}
check "the bridge's units start the installed program" bridge_units_start_the_program
check "the package recommends the MQTT clients" \
    grep -q mosquitto-clients <<<"$(dpkg-deb --field "$deb" Recommends)"

rule_sorts_before_seat_rules() {
    local names seat_rules=73-seat-late.rules
    names=$(LC_ALL=C ls "$root/usr/lib/udev/rules.d")
    grep -q 'TAG=="uaccess".*uaccess' "$root/usr/lib/udev/rules.d/$seat_rules" &&
        [ "$(grep -xE "70-pellora.rules|$seat_rules" <<<"$names" | head -1)" = 70-pellora.rules ]
}
check "the rule runs before the seat rules that act on uaccess" rule_sorts_before_seat_rules

# --- desktop entries and manual pages --------------------------------------------------------
desktop_entries=(/usr/share/applications/pellora.desktop
    /usr/share/applications/pellora-serializer.desktop /etc/xdg/autostart/pellora.desktop)
check "desktop entries validate" desktop-file-validate "${desktop_entries[@]/#/$root}"

# TryExec also keeps the autostart entry, a configuration file left after removal, quiet.
desktop_entries_start_installed_programs() {
    local entry program ok=0
    for entry in "${desktop_entries[@]}"; do
        program=$(sed -n 's/^TryExec=//p' "$root$entry")
        [ -n "$program" ] && [ -x "$root/usr/bin/$program" ] || { echo "$entry: '$program'"; ok=1; }
    done
    return $ok
}
check "desktop entries try installed programs" desktop_entries_start_installed_programs

# The software-centre listings as installed, beside the desktop entries they launch.
check "AppStream validates the installed listings" appstreamcli validate-tree --no-net "$root"

manual_renders_cleanly() {
    local page=$root/usr/share/man/man1/$1.1.gz warnings text
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>"$root.warnings") || return 1
    warnings=$(cat "$root.warnings")
    rm -f "$root.warnings"
    [ -n "$text" ] && [ -z "$warnings" ] || { echo "$warnings"; return 1; }
}
for page in PLW Pellora PLW_Serializer pellora-mqtt; do
    check "man renders $page(1) without warnings" manual_renders_cleanly "$page"
done

# --- the record helper ---------------------------------------------------------------------
records=/var/lib/pellora/installed
# Runs the helper on a fresh system with the given device paths and compares what the record
# folder holds afterwards ("-" for nothing); nothing else may appear beside the record folder.
helper_leaves() {
    local expected=$1 listed
    shift
    rm -rf "$root/var/lib/pellora"
    in_root "$helper" "$@" || { echo "helper failed"; return 1; }
    listed=$(ls -A "$root$records" 2>/dev/null)
    [ "${listed:--}" = "$expected" ] || { echo "left '$listed'"; return 1; }
    case $(ls -A "$root/var/lib/pellora" 2>/dev/null) in
    "" | installed) ;;
    *) echo "wrote beside the record folder"; return 1 ;;
    esac
}
# Switches KV000001 and KV000002, and devices whose serial number is no plain file: a link to
# one outside the device, and none at all. /etc/serial, a plain serial number, is what a path
# leading out of the devices would reach.
make_device 2-1 16c0 2823 usb_device KV000001
make_device 2-2 16c0 2823 usb_device KV000002
make_device 2-3 16c0 2823 usb_device KV000003
ln -sfn /etc/serial "$root$usb_devices/2-3/serial"
make_device 2-4 16c0 2823 usb_device KV000004
rm "$root$usb_devices/2-4/serial"
echo KV000005 >"$root/etc/serial"
kv1=$usb_devpath/2-1
kv2=$usb_devpath/2-2
# device path, then what the record folder holds afterwards
devpath_cases=(
    "$kv1" KV000001
    /devices/../../etc -
    "$kv1/../../../../../../etc" -
    relative -
    "$usb_devpath/2-3" -
    "$usb_devpath/2-4" -
)
for ((i = 0; i < ${#devpath_cases[@]}; i += 2)); do
    check "record helper given device path ${devpath_cases[i]}" \
        helper_leaves "${devpath_cases[i + 1]}" "${devpath_cases[i]}"
done
check "record helper given two devices records neither" helper_leaves - "$kv1" "$kv2"
check "record helper given no argument records nothing" helper_leaves -

# A switch plugged in, its serial number as the kernel shows it.
helper_records() {
    local serial=$1 expected=$2
    make_device 2-5 16c0 2823 usb_device "$serial"
    helper_leaves "$expected" "$usb_devpath/2-5"
}
long=$(printf 'K%.0s' $(seq 64))
punctuation='~!#$%^&*()_+{}:"<>?|\ '"'"
# serial number, then what the record folder holds afterwards
cases=(
    KV000001 KV000001
    "Desk lamp 2" "Desk lamp 2"
    "AB12    " "AB12    "
    "KV'1 \"2" "KV'1 \"2"
    "$punctuation" "$punctuation"
    "$long" "$long"
    "${long}K" -
    ../x -
    a/b -
    /etc/passwd -
    . -
    .. -
    "" -
    "$(printf 'KV\t01')" -
    "$(printf 'KV\x7f01')" -
    "$(printf 'KV\xc3\xa401')" -
)
for ((i = 0; i < ${#cases[@]}; i += 2)); do
    check "record helper on a switch with serial number $(printf %q "${cases[i]}")" \
        helper_records "${cases[i]}" "${cases[i + 1]}"
done

helper_creates_with_modes() {
    helper_leaves KV000001 "$kv1" &&
        [ "$(stat -c %a "$root/var/lib/pellora" "$root$records" "$root$records/KV000001" |
            paste -sd' ')" = "755 755 644" ]
}
check "record helper creates the folder 755 and the record 644" helper_creates_with_modes

helper_keeps_existing_record() {
    rm -rf "$root/var/lib/pellora"
    mkdir -p "$root$records"
    echo kept >"$root$records/KV000001"
    in_root "$helper" "$kv1" && [ "$(cat "$root$records/KV000001")" = kept ]
}
check "record helper leaves an existing record as it is" helper_keeps_existing_record

helper_follows_no_symbolic_link() {
    local elsewhere=$root/tmp/elsewhere
    rm -rf "$root/var/lib/pellora" "$elsewhere"
    mkdir -p "$root/var/lib/pellora" "$elsewhere"
    ln -s /tmp/elsewhere "$root$records"
    in_root "$helper" "$kv1" 2>/dev/null && { echo "recorded through a link"; return 1; }
    [ -z "$(ls -A "$elsewhere")" ] || return 1
    rm "$root$records"
    mkdir "$root$records"
    ln -s /tmp/elsewhere/planted "$root$records/KV000002"
    in_root "$helper" "$kv2" && [ ! -e "$elsewhere/planted" ]
}
check "record helper writes through no symbolic link" helper_follows_no_symbolic_link

# At early boot a separate /var may not be mounted: nothing is written beneath its mount point.
helper_needs_var_lib() {
    local refused=no created=no
    mv "$root/var/lib" "$root/var/lib.away"
    in_root "$helper" "$kv1" 2>/dev/null || refused=yes
    [ -e "$root/var/lib" ] && created=yes
    rm -rf "$root/var/lib"
    mv "$root/var/lib.away" "$root/var/lib"
    [ "$refused,$created" = yes,no ]
}
check "record helper creates no /var/lib" helper_needs_var_lib

# A switch plugged in is listed by its record and by sysfs: once, as both hold the same bytes.
plw_lists_records() {
    local listed
    rm -rf "$root/var/lib/pellora"
    make_device 2-5 16c0 2823 usb_device "AB12    "
    mkdir -p "$root/sys/bus/usb/devices"
    ln -sfn "../../..$usb_devices/2-5" "$root/sys/bus/usb/devices/2-5"
    in_root "$helper" "$kv2" && in_root "$helper" "$kv1" && in_root "$helper" "$usb_devpath/2-5" &&
        listed=$(in_root PLW /L)
    rm -r "$root/sys/bus/usb/devices"
    [ "$listed" = "$(printf '\nInstalled switches:\nAB12    \nKV000001\nKV000002')" ] ||
        { echo "listed '$listed'"; return 1; }
}
check "PLW /L lists the recorded switches and a plugged one once" plw_lists_records

# --- removing and purging --------------------------------------------------------------------
settings=/home/user/.config/Pellora.ini
mkdir -p "$root${settings%/*}"
printf '[Serializer]\nNextSN=42\n' >"$root$settings"
check "the package removes" in_root dpkg -r pellora
removal_keeps_user_data() {
    [ ! -e "$root/usr/bin/PLW" ] && [ ! -e "$root$rule" ] &&
        [ -f "$root$records/KV000001" ] && [ -f "$root$settings" ] &&
        [ -f "$root/etc/xdg/autostart/pellora.desktop" ] && [ -f "$root/etc/pellora/mqtt.conf" ]
}
check "removing keeps records, settings and the configuration files" removal_keeps_user_data
check "the package purges" in_root dpkg -P pellora
purge_keeps_only_settings() {
    [ ! -e "$root/var/lib/pellora" ] && [ ! -e "$root/etc/xdg/autostart/pellora.desktop" ] &&
        [ ! -e "$root/etc/pellora/mqtt.conf" ] &&
        [ "$(cat "$root$settings")" = "$(printf '[Serializer]\nNextSN=42')" ]
}
check "purging removes the records and the configuration files, not users' settings" \
    purge_keeps_only_settings

# With a udev that answers (here one that records its calls), installing reloads the rules and
# replays the switches plugged in already, and removing reloads them again.
udev_is_told() {
    local calls=$root/tmp/udevadm.calls
    printf '#!/bin/sh\necho "$*" >>/tmp/udevadm.calls\n' >"$root/usr/local/sbin/udevadm"
    chmod 755 "$root/usr/local/sbin/udevadm"
    rm -f "$calls"
    in_root dpkg -i /tmp/pellora.deb >/dev/null && in_root dpkg -P pellora >/dev/null || return 1
    rm "$root/usr/local/sbin/udevadm"
    diff -u - "$calls" <<'CALLS'
control --reload-rules
trigger --action=change --subsystem-match=usb --attr-match=idVendor=16c0 --attr-match=idProduct=2823
control --reload-rules
CALLS
}
check "installing and removing tell a running udev" udev_is_told

end_checks

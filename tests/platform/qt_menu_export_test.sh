#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The replacement of Qt's export of an icon's menu (qt_menu_export_test.cpp) in Xvfb, with
# xfce4-panel as the StatusNotifierItem host, inside a private session bus (dbus-run-session).
# Usage: qt_menu_export_test.sh PROGRAM ARTEFACTS
set -euo pipefail

program=$1 artefacts=$2
here=$(cd "$(dirname "$0")" && pwd)

xvfb_pid= panel_pid=
running_helpers() { echo $panel_pid $xvfb_pid; }
source "$here/../support/session.sh"

start_xvfb
source "$here/../support/sni_host.sh"
start_sni_host
LSAN_OPTIONS=suppressions=$here/../support/qt_dbus_leaks.supp "$program" ||
    fail "the menu export was not replaced"

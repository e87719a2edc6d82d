// SPDX-License-Identifier: GPL-3.0-or-later
// The floor of the tray benchmark: what any Qt 6 tray application pays, one icon with a 22x22
// image and a three-entry menu, measured side by side with Pellora.
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QMenu menu;
    menu.addAction("&Configure...");
    menu.addAction("&About...");
    menu.addAction("E&xit", &application, &QApplication::quit);
    QSystemTrayIcon icon(QIcon(":/image-off-22.png"));
    icon.setContextMenu(&menu);
    icon.show();
    return QApplication::exec();
}

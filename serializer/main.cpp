// SPDX-License-Identifier: GPL-3.0-or-later
// PLW_Serializer: the production tool that gives new switches their serial numbers and name.
#include "serializer/serializer_window.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    using namespace pellora;
    QApplication application(argc, argv);
    QApplication::setApplicationName("PLW Serializer");
    // Lets Wayland compositors match the window to the installed desktop entry.
    QGuiApplication::setDesktopFileName("pellora-serializer");
    QIcon icon;
    for (int size : {16, 32, 48, 256})
        icon.addFile(QString(":/serializer/pellora-%1.png").arg(size));
    QApplication::setWindowIcon(icon);
    try {
        SerializerWindow window;
        window.show();
        application.exec();
    } catch (const std::exception& error) {
        ShowErrorMessage(QString::fromStdString(error.what()));
    } catch (...) {
        ShowErrorMessage(QString());
    }
    return 0;
}

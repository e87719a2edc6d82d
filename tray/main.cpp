// Entry point of the tray application: one instance per user session.
#include "AppConstants.h"
#include "UnitAbout.h"
#include "UnitInfo.h"
#include "UnitMain.h"
#include "UnitMsgDlg.h"
#include "single_instance.h"

#include <QApplication>

#include <exception>

int main(int argc, char** argv) {
    const SingleInstanceLock instanceLock("PLWTNA");
    QApplication application(argc, argv);
    if (!instanceLock.IsHeld()) {
        QApplication::beep();
        TMsgDlg hint;
        hint.ShowMessageDialog("Hint", "Pellora is still running!", mtInformation, mbOK);
        return 0;
    }
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(AppName);
    try {
        FormMain = new TFormMain();
        FormAbout = new TFormAbout();
        FormInfo = new TFormInfo();
        MsgDlg = new TMsgDlg();
        QApplication::exec();
    } catch (const std::exception& error) {
        TMsgDlg message;
        message.ShowMessageDialog(AppName, QString::fromLocal8Bit(error.what()), mtError, mbOK);
    }
    delete MsgDlg;
    delete FormInfo;
    delete FormAbout;
    delete FormMain;
    return 0;
}

// PLW_Serializer: the production tool that gives new switches their serial numbers and name.
#include "UnitMain.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("PLW Serializer");
    try {
        TFormMain formMain;
        formMain.show();
        application.exec();
    } catch (const std::exception& error) {
        ShowErrorMessage(QString::fromStdString(error.what()));
    } catch (...) {
        ShowErrorMessage(QString());
    }
    return 0;
}

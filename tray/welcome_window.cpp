// SPDX-License-Identifier: GPL-3.0-or-later
#include "tray/welcome_window.h"

#include "tray/tray_settings.h"
#include "widgets/artwork.h"
#include "widgets/windows_fonts.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>

namespace pellora {

WelcomeWindow* FormInfo = nullptr;

namespace {

// The text as the system has always shown it; the fourth line ends with a blank.
const char* const InfoText = "Pellora TNA Application\n"
                             "\n"
                             "After the startup of this application, You will find a new icon in "
                             "the taskbar notification area.\n"
                             "A left mouse click will change the switch state of a connected "
                             "Pellora. A menue is \n"
                             "shown, if more than one switch is configured and connected.\n"
                             "\n"
                             "Before this application can be used, the available Pellora devices "
                             "has to be installed.\n"
                             "In the second step, the configuration dialogue of this application "
                             "has to be called and the\n"
                             "switches has to be added into the list of used switches. Only "
                             "devices in this list are under\n"
                             "control of this application. You will find the configuration "
                             "dialogue call menue item by right\n"
                             "mouse click over the taskbar icon.";

} // namespace

WelcomeWindow::WelcomeWindow(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint) {
    InitArtwork();
    setWindowTitle("Pellora - First Use Information");
    setFont(WindowsFont("MS Sans Serif", 8));
    setFixedSize(586, 254);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(0, 0, 585, 217);
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setFont(WindowsPixelFont("Tahoma", 13));
    QPalette colours = Memo1->palette();
    colours.setColor(QPalette::Text, colours.color(QPalette::Link));
    Memo1->setPalette(colours);
    Memo1->setPlainText(InfoText);

    CheckBoxInfo = new QCheckBox("show this information at next startup", this);
    CheckBoxInfo->setGeometry(8, 228, 249, 17);
    CheckBoxInfo->setChecked(true);
    CheckBoxInfo->setToolTip("unckeck this box to hide this message for the future");

    BitBtnInfo = new QPushButton(Glyph("info"), "OK", this);
    BitBtnInfo->setGeometry(480, 224, 105, 25);
    BitBtnInfo->setDefault(true);
    connect(BitBtnInfo, &QPushButton::clicked, this, &WelcomeWindow::BitBtnInfoClick);
}

void WelcomeWindow::BitBtnInfoClick() {
    ShowInfoAtStart = CheckBoxInfo->isChecked();
    hide();
}

} // namespace pellora

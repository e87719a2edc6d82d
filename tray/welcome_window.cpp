// SPDX-License-Identifier: GPL-3.0-or-later
#include "tray/welcome_window.h"

#include "tray/tray_settings.h"
#include "widgets/artwork.h"
#include "widgets/windows_fonts.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>

namespace pellora {

namespace {

// The text as the system has always shown it; the fourth line ends with a blank.
const char* const WelcomeText =
    "Pellora TNA Application\n"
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

// Builds the window at fixed pixel positions; with CustomizeWindowHint only the listed title and
// close-button hints apply. Settings is held by reference, so the TraySettings object must outlive
// this window.
WelcomeWindow::WelcomeWindow(TraySettings& settings, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint),
      Settings(settings) {
    // Registers the compiled-in pictures; repeated calls are harmless because InitArtwork runs its
    // registration only once.
    InitArtwork();
    setWindowTitle("Pellora - First Use Information");
    setFont(WindowsFont("MS Sans Serif", 8));
    // Every child below is placed by absolute coordinates inside this 586x254 size, so the size
    // and the geometries must change together.
    setFixedSize(586, 254);

    TextView = new QPlainTextEdit(this);
    TextView->setGeometry(0, 0, 585, 217);
    TextView->setReadOnly(true);
    // No wrapping and no scroll bars: the text must fit the 585x217 view, and the line breaks
    // inside WelcomeText alone decide where lines end.
    TextView->setLineWrapMode(QPlainTextEdit::NoWrap);
    TextView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TextView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TextView->setFont(WindowsPixelFont("Tahoma", 13));
    // The text is drawn in the palette's link colour instead of the normal text colour.
    QPalette colours = TextView->palette();
    colours.setColor(QPalette::Text, colours.color(QPalette::Link));
    TextView->setPalette(colours);
    TextView->setPlainText(WelcomeText);

    ShowAtStartBox = new QCheckBox("show this information at next startup", this);
    ShowAtStartBox->setGeometry(8, 228, 249, 17);
    // Starts checked, so pressing OK without touching the box keeps the window showing at the next
    // start.
    ShowAtStartBox->setChecked(true);
    ShowAtStartBox->setToolTip("unckeck this box to hide this message for the future");

    OkButton = new QPushButton(Glyph("info"), "OK", this);
    OkButton->setGeometry(480, 224, 105, 25);
    OkButton->setDefault(true);
    connect(OkButton, &QPushButton::clicked, this, &WelcomeWindow::OnOkClicked);
}

// Only this path writes the setting; the window is hidden, not destroyed, so it can be shown again
// with its controls as they were left.
void WelcomeWindow::OnOkClicked() {
    Settings.ShowWelcomeAtStart = ShowAtStartBox->isChecked();
    hide();
}

} // namespace pellora

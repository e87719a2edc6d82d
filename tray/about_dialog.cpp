// SPDX-License-Identifier: GPL-3.0-or-later
#include "tray/about_dialog.h"

#include "common/text_encoding.h"
#include "tray/app_constants.h"
#include "tray/version_info.h"
#include "widgets/artwork.h"
#include "widgets/form_helpers.h"
#include "widgets/hyperlink_label.h"
#include "widgets/windows_fonts.h"

#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace pellora {

AboutDialog* FormAbout = nullptr;

namespace {

// The platform's inactive-caption colour, which Qt's palette does not carry.
const QColor InactiveCaption(0x80, 0x80, 0x80);
const QColor Maroon(0x80, 0, 0);

void SetColour(QWidget* widget, const QColor& colour) {
    QPalette colours = widget->palette();
    colours.setColor(QPalette::WindowText, colour);
    widget->setPalette(colours);
}

QLabel* MakeNotice(QWidget* parent, int left, int top, int width, int height, const QString& text) {
    QLabel* notice = MakeLabel(parent, left, top, text);
    notice->setWordWrap(true);
    notice->setFont(WindowsPixelFont("Tahoma", 11));
    // A word-wrapped auto-sized label keeps its width and grows to show all its lines.
    notice->setGeometry(left, top, width, std::max(height, notice->heightForWidth(width)));
    SetColour(notice, Maroon);
    return notice;
}

} // namespace

AboutDialog::AboutDialog(QWidget* owner) : QDialog(owner) {
    InitArtwork();
    setWindowTitle("About Pellora");
    setFont(WindowsFont("MS Sans Serif", 8));
    setFixedSize(553, 337);

    Image1 = new QLabel(this);
    Image1->setPixmap(QPixmap(":/pictures/device.png"));
    Image1->setGeometry(0, 0, 256, 282);
    Image1->adjustSize(); // sized to its picture

    BitBtnClose = new QPushButton(Glyph("close"), "&Close", this);
    BitBtnClose->setGeometry(0, 280, 257, 57);
    connect(BitBtnClose, &QPushButton::clicked, this, &QDialog::close);

    Panel1 = MakePanel(this, 256, 0, 297, 96);
    LabelAppName = MakeLabel(Panel1, 8, 8);
    QFont appNameFont = WindowsPixelFont("Century Gothic", 27);
    appNameFont.setBold(true);
    LabelAppName->setFont(appNameFont);
    SetColour(LabelAppName, palette().color(QPalette::Highlight));
    LabelVersion = MakeLabel(Panel1, 8, 48);
    LabelVersion->setFont(WindowsPixelFont("Tahoma", 11));
    LabelCopyright = MakeLabel(Panel1, 8, 72);
    LabelCopyright->setFont(WindowsPixelFont("Tahoma", 11));
    // An edition mark for special builds; this build has none.
    LabelEdition = MakeLabel(Panel1, 112, 48);
    SetColour(LabelEdition, InactiveCaption);
    Label6 = MakeLabel(Panel1, 176, 26, "TNA Application");
    QFont italic = WindowsPixelFont("Tahoma", 13);
    italic.setItalic(true);
    Label6->setFont(italic);
    Label6->setFixedSize(113, 16);
    SetColour(Label6, InactiveCaption);

    Panel2 = MakePanel(this, 256, 96, 297, 112);
    Label2 = MakeLabel(Panel2, 8, 8, "Homepage:");
    HomepageLink = MakeLabel<HyperlinkLabel>(Panel2, 8, 22);
    Label1 = MakeLabel(Panel2, 8, 40, "For more information and updates visit:");
    InfoLink = MakeLabel<HyperlinkLabel>(Panel2, 8, 54);
    Label3 = MakeLabel(Panel2, 8, 72, "Support:");
    SupportLink = MakeLabel<HyperlinkLabel>(Panel2, 8, 86);
    HomepageLink->Address = MakerHomepage;
    InfoLink->Address = MakerInfoPage;
    SupportLink->Address = MakerSupportMail;
    SupportLink->Kind = HyperlinkLabel::lkMail;

    Panel3 = MakePanel(this, 256, 208, 297, 129);
    Label4 = MakeNotice(Panel3, 8, 8, 244, 26,
                        "This application is protected by copyright law. Unauthorised copies "
                        "are prohibited.");
    Label5 = MakeNotice(Panel3, 8, 40, 263, 52,
                        "THERE  IS  NO  WARRANTY  OR LIABILITY GIVEN FOR ADHERENCE,  ASSURED "
                        "PROPERTIES,  OR DAMAGES  WHICH  MIGHT BE CAUSED BY THE USE OF THIS "
                        "SOFTWARE. USAGE IS ON YOUR OWN RISK!");
    FormCreate();
}

void AboutDialog::FormCreate() {
    SetCaption(LabelAppName, AppName);
    SetCaption(LabelVersion,
               "Version " + QString::fromStdString(Windows1252ToUtf8(VersionInfo.FileVersion)));
    SetCaption(LabelCopyright, AppCopyright);
    LabelEdition->hide();
    for (HyperlinkLabel* link : {HomepageLink, InfoLink, SupportLink})
        SetCaption(link, link->Address);
    SupportLink->MailSubject = QString("Pellora TNA V") + AppVersion;
}

} // namespace pellora

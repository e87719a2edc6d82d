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

namespace {

// The platform's inactive-caption colour, which Qt's palette does not carry.
const QColor InactiveCaption(0x80, 0x80, 0x80);
const QColor Maroon(0x80, 0, 0);

// Only the WindowText role of a copy of the widget's own palette changes, so every other colour
// stays as the widget inherited it; labels draw their text in this role.
void SetColour(QWidget* widget, const QColor& colour) {
    QPalette colours = widget->palette();
    colours.setColor(QPalette::WindowText, colour);
    widget->setPalette(colours);
}

QLabel* MakeNotice(QWidget* parent, int left, int top, int width, int height, const QString& text) {
    QLabel* notice = MakeLabel(parent, left, top, text);
    notice->setWordWrap(true);
    // The font is set before the geometry below, so heightForWidth measures the lines in Tahoma 11
    // px and not in the dialog's font.
    notice->setFont(WindowsPixelFont("Tahoma", 11));
    // A word-wrapped auto-sized label keeps its width and grows to show all its lines.
    notice->setGeometry(left, top, width, std::max(height, notice->heightForWidth(width)));
    SetColour(notice, Maroon);
    return notice;
}

} // namespace

// The dialog is a fixed 553 by 337 grid: the picture and Close button fill the left 256 pixels,
// and the right three panels stack at x 256 with heights 96, 112 and 129, which add up to the full
// 337.
AboutDialog::AboutDialog(const VersionInfo& version, QWidget* owner) : QDialog(owner) {
    InitArtwork();
    setWindowTitle("About Pellora");
    setFont(WindowsFont("MS Sans Serif", 8));
    setFixedSize(553, 337);

    DevicePicture = new QLabel(this);
    DevicePicture->setPixmap(QPixmap(":/pictures/device.png"));
    DevicePicture->setGeometry(0, 0, 256, 282);
    DevicePicture->adjustSize(); // sized to its picture

    CloseButton = new QPushButton(Glyph("close"), "&Close", this);
    // The button's bottom edge, 280 + 57 = 337, meets the dialog's fixed height.
    CloseButton->setGeometry(0, 280, 257, 57);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::close);

    TitlePanel = MakePanel(this, 256, 0, 297, 96);
    AppNameLabel = MakeLabel(TitlePanel, 8, 8);
    QFont appNameFont = WindowsPixelFont("Century Gothic", 27);
    appNameFont.setBold(true);
    AppNameLabel->setFont(appNameFont);
    // The product name takes the dialog's Highlight colour as it stands at construction.
    SetColour(AppNameLabel, palette().color(QPalette::Highlight));
    VersionLabel = MakeLabel(TitlePanel, 8, 48);
    VersionLabel->setFont(WindowsPixelFont("Tahoma", 11));
    CopyrightLabel = MakeLabel(TitlePanel, 8, 72);
    CopyrightLabel->setFont(WindowsPixelFont("Tahoma", 11));
    // An edition mark for special builds; this build has none.
    EditionLabel = MakeLabel(TitlePanel, 112, 48);
    SetColour(EditionLabel, InactiveCaption);
    // With the fixed width of 113 set below, the label ends at 176 + 113 = 289, inside the title
    // panel's 297 pixels.
    ProgramKindLabel = MakeLabel(TitlePanel, 176, 26, "TNA Application");
    QFont italic = WindowsPixelFont("Tahoma", 13);
    italic.setItalic(true);
    ProgramKindLabel->setFont(italic);
    ProgramKindLabel->setFixedSize(113, 16);
    SetColour(ProgramKindLabel, InactiveCaption);

    LinksPanel = MakePanel(this, 256, 96, 297, 112);
    HomepageCaption = MakeLabel(LinksPanel, 8, 8, "Homepage:");
    HomepageLink = MakeLabel<HyperlinkLabel>(LinksPanel, 8, 22);
    InfoCaption = MakeLabel(LinksPanel, 8, 40, "For more information and updates visit:");
    InfoLink = MakeLabel<HyperlinkLabel>(LinksPanel, 8, 54);
    SupportCaption = MakeLabel(LinksPanel, 8, 72, "Support:");
    SupportLink = MakeLabel<HyperlinkLabel>(LinksPanel, 8, 86);
    // The addresses must be set before FillTexts runs, because it captions each link with its own
    // Address.
    HomepageLink->Address = MakerHomepage;
    InfoLink->Address = MakerInfoPage;
    SupportLink->Address = MakerSupportMail;
    SupportLink->Kind = HyperlinkLabel::LinkKind::Mail;

    NoticesPanel = MakePanel(this, 256, 208, 297, 129);
    CopyrightNotice =
        MakeNotice(NoticesPanel, 8, 8, 244, 26,
                   "This application is protected by copyright law. Unauthorised copies "
                   "are prohibited.");
    WarrantyNotice =
        MakeNotice(NoticesPanel, 8, 40, 263, 52,
                   "THERE  IS  NO  WARRANTY  OR LIABILITY GIVEN FOR ADHERENCE,  ASSURED "
                   "PROPERTIES,  OR DAMAGES  WHICH  MIGHT BE CAUSED BY THE USE OF THIS "
                   "SOFTWARE. USAGE IS ON YOUR OWN RISK!");
    // Runs last, once every label it fills exists.
    FillTexts(version);
}

void AboutDialog::FillTexts(const VersionInfo& version) {
    SetCaption(AppNameLabel, AppName);
    SetCaption(VersionLabel,
               "Version " + QString::fromStdString(Windows1252ToUtf8(version.FileVersion)));
    SetCaption(CopyrightLabel, AppCopyright);
    EditionLabel->hide();
    for (HyperlinkLabel* link : {HomepageLink, InfoLink, SupportLink})
        SetCaption(link, link->Address);
    // The subject joins the product version to a fixed prefix; a version of 1.0 gives "Pellora TNA
    // V1.0".
    SupportLink->MailSubject = QString("Pellora TNA V") + AppVersion;
}

} // namespace pellora

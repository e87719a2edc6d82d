// SPDX-License-Identifier: GPL-3.0-or-later
// The About window: product name, version, copyright, a picture of the device, legal
// notices and three links. Shown modally; closing it only hides it.
#pragma once

#include "tray/version_info.h"

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace pellora {

class HyperlinkLabel;

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(const VersionInfo& version = ProgramVersion(), QWidget* owner = nullptr);

    QLabel* DevicePicture;
    QPushButton* CloseButton;
    QFrame* TitlePanel;
    QLabel* AppNameLabel;
    QLabel* VersionLabel;
    QLabel* CopyrightLabel;
    QLabel* EditionLabel;
    QLabel* ProgramKindLabel;
    QFrame* LinksPanel;
    QLabel* HomepageCaption;
    HyperlinkLabel* HomepageLink;
    QLabel* InfoCaption;
    HyperlinkLabel* InfoLink;
    QLabel* SupportCaption;
    HyperlinkLabel* SupportLink;
    QFrame* NoticesPanel;
    QLabel* CopyrightNotice;
    QLabel* WarrantyNotice;

private:
    void FillTexts(const VersionInfo& version);
};

} // namespace pellora

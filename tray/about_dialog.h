// SPDX-License-Identifier: GPL-3.0-or-later
// The About window: product name, version, copyright, a picture of the device, legal
// notices and three links. Shown modally; closing it only hides it.
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace pellora {

class HyperlinkLabel;

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* owner = nullptr);

    QLabel* Image1;
    QPushButton* BitBtnClose;
    QFrame* Panel1;
    QLabel* LabelAppName;
    QLabel* LabelVersion;
    QLabel* LabelCopyright;
    QLabel* LabelEdition;
    QLabel* Label6;
    QFrame* Panel2;
    QLabel* Label2;
    HyperlinkLabel* HomepageLink;
    QLabel* Label1;
    HyperlinkLabel* InfoLink;
    QLabel* Label3;
    HyperlinkLabel* SupportLink;
    QFrame* Panel3;
    QLabel* Label4;
    QLabel* Label5;

private:
    // Fills the texts once; VersionInfo is read before the window is created.
    void FormCreate();
};

// Null until the main form first shows it.
extern AboutDialog* FormAbout;

} // namespace pellora

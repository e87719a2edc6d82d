// SPDX-License-Identifier: GPL-3.0-or-later
#include "tray/about_dialog.h"
#include "tray/tray_settings.h"
#include "tray/version_info.h"
#include "tray/welcome_window.h"
#include "widgets/hyperlink_label.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QPushButton>
#include <QTest>

namespace pellora {

// Receives what the links hand to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Every URL handed to Open, in order.
    QList<QUrl> Opened;
public slots:
    // It must be a slot because setUrlHandler names it as a string.
    void Open(const QUrl& url) { Opened << url; }
};

class AboutDialogTest : public QObject {
    Q_OBJECT
private slots:
    // Checks the texts a dialog built without arguments takes from its version data, and that the
    // edition label stays hidden.
    void AboutTexts() {
        AboutDialog about;
        QCOMPARE(about.windowTitle(), "About Pellora");
        QCOMPARE(about.AppNameLabel->text(), "Pellora");
        QCOMPARE(about.VersionLabel->text(), "Version 1.0.1.1");
        QCOMPARE(about.CopyrightLabel->text(), "Copyright (C) 2026 Pellora Systems");
        QVERIFY(about.EditionLabel->isHidden());
        QCOMPARE(about.HomepageLink->text(), "https://www.pellora.example/");
        QCOMPARE(about.InfoLink->text(), "https://www.pellora.example/updates/");
        QCOMPARE(about.SupportLink->text(), "support@pellora.example");
        // The subject is percent-encoded in the URL, while the label shows only the address.
        QCOMPARE(about.SupportLink->Url().toString(QUrl::FullyEncoded),
                 QString("mailto:support@pellora.example?subject=Pellora%20TNA%20V1.0"));
        QCOMPARE(about.HomepageLink->Url(), QUrl("https://www.pellora.example/"));
        // Auto-sized labels show their whole text.
        QVERIFY(about.VersionLabel->width() >=
                about.VersionLabel->fontMetrics().horizontalAdvance("Version 1.0.1.1"));
    }

    // With an empty VersionInfo the line keeps its prefix and the trailing blank, with nothing
    // after them.
    void VersionLineWithoutVersionData() {
        AboutDialog about{VersionInfo()};
        QCOMPARE(about.VersionLabel->text(), "Version ");
    }

    // The catcher is registered for both schemes the links use, so clicks are recorded instead of
    // reaching the desktop. The order of Opened must match the order of the clicks.
    void LinksOpenThroughTheDesktop() {
        UrlCatcher catcher;
        for (const char* scheme : {"https", "mailto"})
            QDesktopServices::setUrlHandler(scheme, &catcher, "Open");
        AboutDialog about;
        about.show();
        for (HyperlinkLabel* link : {about.HomepageLink, about.InfoLink, about.SupportLink})
            QTest::mouseClick(link, Qt::LeftButton);
        QCOMPARE(catcher.Opened, (QList<QUrl>{QUrl("https://www.pellora.example/"),
                                              QUrl("https://www.pellora.example/updates/"),
                                              about.SupportLink->Url()}));
        for (const char* scheme : {"https", "mailto"})
            QDesktopServices::unsetUrlHandler(scheme);
    }

    // A bare HyperlinkLabel is dark blue (0, 0, 0x80) and not underlined at rest. It turns blue
    // and underlined while the mouse is over it, and goes back on leave.
    void LinksHighlightUnderTheMouse() {
        HyperlinkLabel link;
        link.setText("https://www.pellora.example/");
        const auto colour = [&] { return link.palette().color(QPalette::WindowText); };
        QCOMPARE(colour(), QColor(0, 0, 0x80));
        QVERIFY(!link.font().underline());

        // The events go straight to the label through sendEvent, so no pointer movement is
        // involved.
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(&link, &enter);
        QCOMPARE(colour(), QColor(Qt::blue));
        QVERIFY(link.font().underline());

        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&link, &leave);
        QCOMPARE(colour(), QColor(0, 0, 0x80));
        QVERIFY(!link.font().underline());
    }

    // Close only hides the dialog, so the same object can be shown again with its contents intact.
    void AboutClosesByHiding() {
        AboutDialog about;
        about.show();
        // Waits up to a minute for the window to be exposed before clicking.
        QVERIFY(QTest::qWaitForWindowExposed(&about, 60000));
        about.CloseButton->click();
        QVERIFY(about.isHidden());
        about.show(); // the same instance shows again
        QCOMPARE(about.AppNameLabel->text(), "Pellora");
    }

    // ShowWelcomeAtStart takes the box's state only on OK. Closing by the title bar keeps the
    // stored value, which starts out true, as the box checked at first shows.
    void InfoWindowStoresTheBoxOnlyOnOk() {
        const struct {
            const char* Name;
            bool Checked;
            bool ByOk;
            bool Expected;
        } cases[] = {
            {"OK with the box cleared", false, true, false},
            {"OK with the box checked", true, true, true},
            {"title bar close with the box cleared", false, false, true},
        };
        for (const auto& c : cases) {
            // A fresh settings object and window for each case, so no case sees another case's
            // answer.
            TraySettings settings;
            WelcomeWindow info(settings);
            QVERIFY2(info.ShowAtStartBox->isChecked(), c.Name);
            info.show();
            QVERIFY(QTest::qWaitForWindowExposed(&info, 60000));
            info.ShowAtStartBox->setChecked(c.Checked);
            if (c.ByOk)
                info.OkButton->click();
            else
                info.close();
            QVERIFY2(info.isHidden(), c.Name);
            // The case name is the failure message, so a failure names its case.
            QVERIFY2(settings.ShowWelcomeAtStart == c.Expected, c.Name);
        }
    }
};

} // namespace pellora

QTEST_MAIN(pellora::AboutDialogTest)
#include "about_dialog_test.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/message_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <utility>

namespace pellora {

namespace {

using Button = MessageDialog::Button;
using Buttons = MessageDialog::Buttons;
using Icon = MessageDialog::Icon;
using Result = MessageDialog::Result;

// Runs ShowMessage and, while it is open, `whileOpen`, which ends it. A dialog that
// never waits for the user fails the test, since its checks would then never run.
Result ShowWhile(MessageDialog& dialog, const QString& message, Icon icon, Buttons buttons,
                 const std::function<void()>& whileOpen) {
    // ran becomes true only if the queued step fires, which needs ShowMessage to run an event
    // loop. A dialog that returns at once leaves it false.
    bool ran = false;
    // The dialog is the timer's context, so the step runs inside ShowMessage's loop and is dropped
    // if the dialog is destroyed first.
    QTimer::singleShot(0, &dialog, [&] {
        ran = true;
        whileOpen();
        // A failed QCOMPARE or QVERIFY returns from whileOpen early and leaves the dialog open.
        // done(-1) then ends the loop, so the failure is reported instead of the test waiting
        // forever.
        if (dialog.isVisible()) // the step did not end it: fail instead of hanging
            dialog.done(-1);
    });
    const Result result = dialog.ShowMessage("Caption", message, icon, buttons);
    if (!ran)
        QTest::qFail("the dialog returned without waiting for the user", __FILE__, __LINE__);
    return result;
}

QList<QPushButton*> VisibleButtons(MessageDialog& dialog) {
    QList<QPushButton*> visible;
    // Buttons are gathered in this fixed order. The texts and places the tests compare therefore
    // follow it, whatever order the flags were offered in.
    for (QPushButton* b :
         {dialog.OkButton, dialog.CancelButton, dialog.AbortButton, dialog.RetryButton,
          dialog.IgnoreButton, dialog.YesButton, dialog.NoButton, dialog.AllButton})
        if (b->isVisible())
            visible << b;
    return visible;
}

QImage IconArea(const MessageDialog& dialog) {
    return dialog.IconLabel->pixmap().toImage();
}

} // namespace

class MessageDialogTest : public QObject {
    Q_OBJECT
private slots:
    // Expected lists client width, client height, label left, label top, button top and button
    // lefts, in that order. The width is label left plus label width plus 16, with the label at 80
    // beside the icon or 16 without it: 80+250+16 gives 346. The width is split into one equal
    // slot per button, and each 75-wide button is centred in its slot with halves rounded up:
    // 396/3 gives 132, and (132-75)/2 gives 29.
    void LayoutArithmetic() {
        const struct {
            const char* Name;
            QSize Label;
            bool Icon;
            Buttons Offered;
            MessageDialogLayout Expected;
        } cases[] = {
            // two lines, 250 wide, information icon, OK alone
            {"worked example", {250, 26}, true, Button::Ok, {346, 97, 80, 15, 64, {136}}},
            {"one line beside the icon", {120, 13}, true, Button::Ok, {216, 97, 80, 21, 64, {71}}},
            {"label as high as the icon", {120, 48}, true, Button::Ok, {216, 97, 80, 4, 64, {71}}},
            {"taller than the icon", {120, 65}, true, Button::Ok, {216, 114, 80, 8, 81, {71}}},
            {"no icon", {100, 13}, false, Button::Ok, {132, 62, 16, 8, 29, {29}}},
            {"buttons wider than the text",
             {10, 13},
             true,
             Button::Ok | Button::Cancel,
             {174, 97, 80, 21, 64, {6, 93}}},
            {"bits above 7 ignored",
             {120, 13},
             true,
             Buttons::fromInt(260),
             {216, 97, 80, 21, 64, {71}}},
            {"all eight",
             {10, 13},
             false,
             Buttons::fromInt(0xFF),
             {672, 62, 16, 8, 29, {5, 89, 173, 257, 341, 425, 509, 593}}},
            {"odd width, three slots",
             {300, 13},
             true,
             Button::Yes | Button::No | Button::Cancel,
             {396, 97, 80, 21, 64, {29, 161, 293}}},
        };
        for (const auto& c : cases) {
            // Each field is compared on its own, so a failing case names the field that differs.
            const MessageDialogLayout got = LayoutMessageDialog(c.Label, c.Icon, c.Offered);
            const QString name = c.Name;
            QVERIFY2(got.ClientWidth == c.Expected.ClientWidth, qPrintable(name + ": width"));
            QVERIFY2(got.ClientHeight == c.Expected.ClientHeight, qPrintable(name + ": height"));
            QVERIFY2(got.LabelLeft == c.Expected.LabelLeft, qPrintable(name + ": label left"));
            QVERIFY2(got.LabelTop == c.Expected.LabelTop, qPrintable(name + ": label top"));
            QVERIFY2(got.ButtonTop == c.Expected.ButtonTop, qPrintable(name + ": button top"));
            QVERIFY2(got.ButtonLefts == c.Expected.ButtonLefts, qPrintable(name + ": lefts"));
        }
    }

    // The window as shown, with the label measured in the dialog's own font: every place
    // written down as it was designed, not worked out by the dialog's arithmetic.
    void ShownLayout_data() {
        // Icon and offered travel as ints so that rows can carry indexes outside the enum (-1,
        // 1000) and flag bits above 7.
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("offered");
        QTest::addColumn<QRect>("label");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QList<QRect>>("places");
        const auto row = [](const char* name, const QString& message, Icon icon, Buttons offered,
                            QRect label, QSize window, const QStringList& shown,
                            const QList<QRect>& places) {
            QTest::newRow(name) << message << static_cast<int>(icon) << offered.toInt() << label
                                << window << shown << places;
        };
        // The OK button centred under a line beside the information icon.
        row("one line, information, OK", "No switch is used.", Icon::Information, Button::Ok,
            {80, 21, 89, 13}, {185, 97}, {"OK"}, {{55, 64, 75, 25}});
        // No icon for indexes outside the four pictures: the text moves to the left edge.
        for (const auto& [name, icon] : {std::pair{"no icon: None", Icon::None},
                                         std::pair{"no icon: -1", static_cast<Icon>(-1)},
                                         std::pair{"no icon: 1000", static_cast<Icon>(1000)}})
            row(name, "A text without icon", icon, Button::Ok, {16, 8, 89, 13}, {121, 62}, {"OK"},
                {{23, 29, 75, 25}});
        // Buttons in a fixed order whatever the order asked in, each 75 by 25 in its slot.
        row("Yes and No", "?", Icon::Confirmation, Button::Yes | Button::No, {80, 21, 7, 13},
            {174, 97}, {"&Yes", "&No"}, {{6, 64, 75, 25}, {93, 64, 75, 25}});
        // Offered as Cancel then OK, the buttons still appear as OK then Cancel.
        row("Cancel and OK", "?", Icon::Confirmation, Button::Cancel | Button::Ok, {80, 21, 7, 13},
            {174, 97}, {"OK", "Cancel"}, {{6, 64, 75, 25}, {93, 64, 75, 25}});
        // Only the low eight bits of 260 count, which here offer OK alone. The window is then
        // 80+7+16 = 103 wide, and the button is centred at (103-75)/2 rounded up, that is 14.
        row("bits above 7 ignored", "?", Icon::Confirmation, Buttons::fromInt(260), {80, 21, 7, 13},
            {103, 97}, {"OK"}, {{14, 64, 75, 25}});
        row("all eight", "?", Icon::Confirmation, Buttons::fromInt(0xFF), {80, 21, 7, 13},
            {672, 97}, {"OK", "Cancel", "Abort", "&Retry", "&Ignore", "&Yes", "&No", "&All"},
            {{5, 64, 75, 25},
             {89, 64, 75, 25},
             {173, 64, 75, 25},
             {257, 64, 75, 25},
             {341, 64, 75, 25},
             {425, 64, 75, 25},
             {509, 64, 75, 25},
             {593, 64, 75, 25}});
        // Text taller than the icon starts at the top and pushes the buttons down.
        row("tall text", "one\ntwo\nthree\nfour\nfive", Icon::Information, Button::Ok,
            {80, 8, 26, 65}, {122, 114}, {"OK"}, {{24, 81, 75, 25}});
    }

    void ShownLayout() {
        QFETCH(QString, message);
        QFETCH(int, icon);
        QFETCH(int, offered);
        QFETCH(QRect, label);
        QFETCH(QSize, window);
        QFETCH(QStringList, shown);
        QFETCH(QList<QRect>, places);
        // Only indexes 0 to 3 have pictures; any other value must hide the icon label.
        const bool iconShown = icon >= 0 && icon <= 3;
        MessageDialog dialog;
        ShowWhile(dialog, message, static_cast<Icon>(icon), Buttons::fromInt(offered), [&] {
            QCOMPARE(dialog.windowTitle(), "Caption");
            QCOMPARE(dialog.MessageLabel->text(), message);
            // Every line must fit, not only the first or the longest by character count, since the
            // label is measured in its own font.
            for (const QString& line : message.split('\n'))
                QVERIFY(dialog.MessageLabel->width() >=
                        dialog.MessageLabel->fontMetrics().horizontalAdvance(line));
            QCOMPARE(dialog.MessageLabel->geometry(), label);
            QCOMPARE(dialog.size(), window);
            QCOMPARE(dialog.IconLabel->isVisible(), iconShown);
            if (iconShown)
                QCOMPARE(dialog.IconLabel->geometry(), QRect(8, 8, 48, 48));
            QStringList texts;
            QList<QRect> geometries;
            for (QPushButton* button : VisibleButtons(dialog)) {
                texts << button->text();
                geometries << button->geometry();
            }
            QCOMPARE(texts, shown);
            QCOMPARE(geometries, places);
            // Ending the dialog here lets ShowMessage return, so ShowWhile's fallback done(-1) is
            // not needed on success.
            dialog.End(Result::Ok);
        });
    }

    void KeysEndTheDialog() {
        const struct {
            const char* Name;
            Buttons Offered;
            // A pointer to member, so each case can name the button that should hold focus once a
            // real dialog exists.
            QPushButton* MessageDialog::*Focused;
            Qt::Key Key;
            Result Expected;
        } cases[] = {
            {"Enter on Yes", Button::Yes | Button::No, &MessageDialog::YesButton, Qt::Key_Return,
             Result::Yes},
            {"Esc gives No", Button::Yes | Button::No, &MessageDialog::YesButton, Qt::Key_Escape,
             Result::No},
            {"Enter on OK", Button::Ok | Button::Cancel, &MessageDialog::OkButton, Qt::Key_Return,
             Result::Ok},
            {"Esc gives Cancel", Button::Ok | Button::Cancel, &MessageDialog::OkButton,
             Qt::Key_Escape, Result::Cancel},
            {"Enter on Abort", Button::Abort | Button::Retry | Button::Ignore,
             &MessageDialog::AbortButton, Qt::Key_Return, Result::Abort},
            // None: the dialog stays open.
            {"Esc without Cancel does nothing", Button::Ok, &MessageDialog::OkButton,
             Qt::Key_Escape, Result::None},
        };
        for (const auto& c : cases) {
            MessageDialog dialog;
            const Result result = ShowWhile(dialog, "Go on?", Icon::Confirmation, c.Offered, [&] {
                // Key clicks need the dialog to be the active window; the wait allows up to 60
                // seconds.
                QVERIFY2(QTest::qWaitForWindowActive(&dialog, 60000), c.Name);
                // In every case the first offered button must have focus when the dialog opens, so
                // Return presses that button.
                QVERIFY2(dialog.focusWidget() == dialog.*c.Focused, c.Name);
                QTest::keyClick(dialog.focusWidget(), c.Key);
                // Result::None marks Esc with no Cancel or No to answer it. The dialog must stay
                // open, and it is then ended by hand with None so the loop returns that value.
                if (c.Expected == Result::None) {
                    QVERIFY2(dialog.isVisible(), c.Name);
                    dialog.End(Result::None);
                }
            });
            QVERIFY2(result == c.Expected, c.Name);
        }
    }

    // The same dialog showing a warning after information must give the same pixels as a fresh
    // dialog showing only the warning. This catches any leftover of the earlier picture.
    void NewIconLeavesNoTraceOfTheOld() {
        MessageDialog fresh;
        QImage warningAlone;
        ShowWhile(fresh, "Careful", Icon::Warning, Button::Ok, [&] {
            warningAlone = IconArea(fresh);
            fresh.OkButton->click();
        });

        MessageDialog reused;
        QImage information;
        ShowWhile(reused, "Note", Icon::Information, Button::Ok, [&] {
            information = IconArea(reused);
            reused.OkButton->click();
        });
        QImage warningAfter;
        ShowWhile(reused, "Careful", Icon::Warning, Button::Ok, [&] {
            warningAfter = IconArea(reused);
            reused.OkButton->click();
        });
        // Without this check, the comparison below could pass with two identical or empty
        // pictures.
        QVERIFY(information != warningAlone);
        QCOMPARE(warningAfter, warningAlone);
        // A 48-by-48 picture matches the icon label's geometry checked in ShownLayout.
        QCOMPARE(warningAlone.size(), QSize(48, 48));
    }
};

} // namespace pellora

QTEST_MAIN(pellora::MessageDialogTest)
#include "message_dialog_test.moc"

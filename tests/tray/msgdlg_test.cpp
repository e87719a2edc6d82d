// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/message_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace pellora {

namespace {

// Runs ShowMessageDialog and, while it is open, `whileOpen`, which ends it. A dialog that
// never waits for the user fails the test, since its checks would then never run.
int ShowWhile(MessageDialog& dialog, const QString& message, int icon, int buttons,
              const std::function<void()>& whileOpen) {
    bool ran = false;
    // The timer is parented to the dialog and has a zero delay, so it fires only once an event
    // loop runs while ShowMessageDialog is still executing.
    QTimer::singleShot(0, &dialog, [&] {
        ran = true;
        whileOpen();
        // A failing QCOMPARE or QVERIFY returns early from whileOpen and leaves the dialog open.
        // Closing it with -1 here lets ShowMessageDialog return, so the test reports the failure
        // instead of blocking.
        if (dialog.isVisible()) // the step did not end it: fail instead of hanging
            dialog.done(-1);
    });
    const int result = dialog.ShowMessageDialog("Caption", message, icon, buttons);
    // If ShowMessageDialog had never run an event loop, the queued lambda would not have fired
    // yet, so `ran` is still false at this point.
    if (!ran)
        QTest::qFail("the dialog returned without waiting for the user", __FILE__, __LINE__);
    return result;
}

// Gathers the shown buttons in a fixed order: Ok, Cancel, Abort, Retry, Ignore, Yes, No, All. The
// other tests compare this order with the expected left-to-right order.
QList<QPushButton*> VisibleButtons(MessageDialog& dialog) {
    QList<QPushButton*> visible;
    for (QPushButton* b :
         {dialog.BitBtnOk, dialog.BitBtnCancel, dialog.BitBtnAbort, dialog.BitBtnRetry,
          dialog.BitBtnIgnore, dialog.BitBtnYes, dialog.BitBtnNo, dialog.BitBtnAll})
        if (b->isVisible())
            visible << b;
    return visible;
}

// The dialog's geometry must be the arithmetic applied to the label's measured size.
void CheckLaidOut(MessageDialog& dialog, bool iconVisible, int buttons) {
    // The expected layout is computed from the label size the dialog actually measured, so font
    // differences between machines do not change the outcome.
    const MessageDialogLayout expected =
        LayoutMessageDialog(dialog.Label1->size(), iconVisible, buttons);
    QCOMPARE(dialog.size(), QSize(expected.ClientWidth, expected.ClientHeight));
    QCOMPARE(dialog.Label1->pos(), QPoint(expected.LabelLeft, expected.LabelTop));
    QCOMPARE(dialog.Image1->isVisible(), iconVisible);
    const QList<QPushButton*> visible = VisibleButtons(dialog);
    // Each visible button must have its own left edge, and every button is checked as a 75 by 25
    // rectangle on the shared ButtonTop.
    QCOMPARE(visible.size(), static_cast<qsizetype>(expected.ButtonLefts.size()));
    for (int j = 0; j < visible.size(); ++j)
        QCOMPARE(visible[j]->geometry(),
                 QRect(expected.ButtonLefts[j], expected.ButtonTop, 75, 25));
}

// Reads only the icon pixmap, so later comparisons see icon pixels and nothing of the text or
// buttons.
QImage IconArea(const MessageDialog& dialog) {
    return dialog.Image1->pixmap().toImage();
}

} // namespace

class MsgDlgTest : public QObject {
    Q_OBJECT
private slots:
    // Checks LayoutMessageDialog alone, with no widget shown. In every row, ClientHeight is
    // ButtonTop plus 33, for example 64 + 33 = 97. A lone OK button starts at half the spare
    // width, rounded up: (346 − 75) / 2 = 135.5 gives 136.
    void LayoutArithmetic() {
        const struct {
            const char* Name;
            QSize Label;
            bool Icon;
            int Buttons;
            // The fields are given in the order ClientWidth, ClientHeight, LabelLeft, LabelTop,
            // ButtonTop, ButtonLefts. In the worked example, the width is 80 + 250 + 16 = 346.
            MessageDialogLayout Expected;
        } cases[] = {
            // two lines, 250 wide, information icon, OK alone
            {"worked example", {250, 26}, true, mbOK, {346, 97, 80, 15, 64, {136}}},
            {"one line beside the icon", {120, 13}, true, mbOK, {216, 97, 80, 21, 64, {71}}},
            {"label as high as the icon", {120, 48}, true, mbOK, {216, 97, 80, 4, 64, {71}}},
            {"taller than the icon", {120, 65}, true, mbOK, {216, 114, 80, 8, 81, {71}}},
            {"no icon", {100, 13}, false, mbOK, {132, 62, 16, 8, 29, {29}}},
            {"buttons wider than the text",
             {10, 13},
             true,
             mbOK | mbCancel,
             {174, 97, 80, 21, 64, {6, 93}}},
            {"bits above 7 ignored", {120, 13}, true, 260, {216, 97, 80, 21, 64, {71}}},
            {"all eight",
             {10, 13},
             false,
             0xFF,
             {672, 62, 16, 8, 29, {5, 89, 173, 257, 341, 425, 509, 593}}},
            {"odd width, three slots",
             {300, 13},
             true,
             mbYes | mbNo | mbCancel,
             {396, 97, 80, 21, 64, {29, 161, 293}}},
        };
        // Each field is checked separately so that a failure names the row and the field that
        // differ.
        for (const auto& c : cases) {
            const MessageDialogLayout got = LayoutMessageDialog(c.Label, c.Icon, c.Buttons);
            const QString name = c.Name;
            QVERIFY2(got.ClientWidth == c.Expected.ClientWidth, qPrintable(name + ": width"));
            QVERIFY2(got.ClientHeight == c.Expected.ClientHeight, qPrintable(name + ": height"));
            QVERIFY2(got.LabelLeft == c.Expected.LabelLeft, qPrintable(name + ": label left"));
            QVERIFY2(got.LabelTop == c.Expected.LabelTop, qPrintable(name + ": label top"));
            QVERIFY2(got.ButtonTop == c.Expected.ButtonTop, qPrintable(name + ": button top"));
            QVERIFY2(got.ButtonLefts == c.Expected.ButtonLefts, qPrintable(name + ": lefts"));
        }
    }

    void OneLineWithInformationAndOk() {
        MessageDialog dialog;
        const int result = ShowWhile(dialog, "No switch is used.", mtInformation, mbOK, [&] {
            QCOMPARE(dialog.windowTitle(), "Caption");
            QCOMPARE(dialog.Label1->text(), "No switch is used.");
            QVERIFY(dialog.Label1->width() >=
                    dialog.Label1->fontMetrics().horizontalAdvance("No switch is used."));
            CheckLaidOut(dialog, true, mbOK);
            // The icon sits at 8,8 and is 48 square. This matches the 48-pixel threshold used by
            // the label rows above.
            QCOMPARE(dialog.Image1->geometry(), QRect(8, 8, 48, 48));
            // centred in the window's width
            const QRect ok = dialog.BitBtnOk->geometry();
            // Comparing the centres within one pixel allows for the half pixel lost when an odd
            // spare width is halved.
            QVERIFY(qAbs(ok.center().x() - dialog.width() / 2) <= 1);
            dialog.BitBtnOk->click();
        });
        QCOMPARE(result, mrOk);
    }

    void NoIconForOtherIndexes() {
        // Any icon index outside the known ones, including negative and very large values, must
        // give the layout without an icon.
        for (int icon : {4, -1, 1000}) {
            MessageDialog dialog;
            ShowWhile(dialog, "A text without icon", icon, mbOK, [&] {
                CheckLaidOut(dialog, false, mbOK);
                QCOMPARE(dialog.Label1->pos(), QPoint(16, 8));
                // With no icon, the label has 16 pixels of margin on each side, as in the layout
                // row where 16 + 100 + 16 = 132.
                QVERIFY(dialog.width() >= 16 + dialog.Label1->width() + 16);
                dialog.BitBtnOk->click();
            });
        }
    }

    void KeysEndTheDialog() {
        const struct {
            const char* Name;
            int Buttons;
            // A pointer to a member lets each row name the button that should hold focus, and that
            // button is looked up on each new dialog.
            QPushButton* MessageDialog::*Focused;
            Qt::Key Key;
            int Result;
        } cases[] = {
            {"Enter on Yes", mbYes | mbNo, &MessageDialog::BitBtnYes, Qt::Key_Return, mrYes},
            {"Esc gives No", mbYes | mbNo, &MessageDialog::BitBtnYes, Qt::Key_Escape, mrNo},
            {"Enter on OK", mbOK | mbCancel, &MessageDialog::BitBtnOk, Qt::Key_Return, mrOk},
            {"Esc gives Cancel", mbOK | mbCancel, &MessageDialog::BitBtnOk, Qt::Key_Escape,
             mrCancel},
            {"Enter on Abort", mbAbort | mbRetry | mbIgnore, &MessageDialog::BitBtnAbort,
             Qt::Key_Return, mrAbort},
        };
        for (const auto& c : cases) {
            MessageDialog dialog;
            const int result = ShowWhile(dialog, "Go on?", mtConfirmation, c.Buttons, [&] {
                // The window must be active before focus is checked; otherwise the key clicks
                // might not be delivered to it.
                QVERIFY2(QTest::qWaitForWindowActive(&dialog), c.Name);
                QVERIFY2(dialog.focusWidget() == dialog.*c.Focused, c.Name);
                QTest::keyClick(dialog.focusWidget(), c.Key);
            });
            QVERIFY2(result == c.Result, c.Name);
        }
    }

    void EscWithoutCancelButtonDoesNothing() {
        MessageDialog dialog;
        const int result = ShowWhile(dialog, "Note", mtInformation, mbOK, [&] {
            // The key is sent to the dialog itself rather than to a button. When there is only OK,
            // Escape must not close it.
            QTest::keyClick(&dialog, Qt::Key_Escape);
            QVERIFY(dialog.isVisible());
            dialog.BitBtnOk->click();
        });
        QCOMPARE(result, mrOk);
    }

    void ButtonOrderAndWidth() {
        const struct {
            int Buttons;
            // The flags are listed in an order different from the expected button order, as in
            // Cancel | OK, to show that placement follows a fixed sequence.
            QList<QPushButton * MessageDialog::*> Order;
        } cases[] = {
            {mbYes | mbNo, {&MessageDialog::BitBtnYes, &MessageDialog::BitBtnNo}},
            {mbCancel | mbOK, {&MessageDialog::BitBtnOk, &MessageDialog::BitBtnCancel}},
            {260, {&MessageDialog::BitBtnOk}},
            {0xFF,
             {&MessageDialog::BitBtnOk, &MessageDialog::BitBtnCancel, &MessageDialog::BitBtnAbort,
              &MessageDialog::BitBtnRetry, &MessageDialog::BitBtnIgnore, &MessageDialog::BitBtnYes,
              &MessageDialog::BitBtnNo, &MessageDialog::BitBtnAll}},
        };
        for (const auto& c : cases) {
            MessageDialog dialog;
            ShowWhile(dialog, "?", mtConfirmation, c.Buttons, [&] {
                CheckLaidOut(dialog, true, c.Buttons);
                QList<QPushButton*> expected;
                for (auto member : c.Order)
                    expected << dialog.*member;
                QCOMPARE(VisibleButtons(dialog), expected);
                for (int j = 1; j < expected.size(); ++j)
                    QVERIFY(expected[j - 1]->x() < expected[j]->x());
                // Each button takes at least 83 pixels of width, plus 8 pixels for the outer
                // margin.
                QVERIFY(dialog.width() >= static_cast<int>(expected.size()) * 83 + 8);
                // The dialog is closed without pressing a button, since these rows only check
                // placement.
                dialog.done(mrNone);
            });
        }
    }

    void TallTextPushesTheButtonsDown() {
        MessageDialog dialog;
        // Five lines make the label taller than the 48-pixel icon, so the label starts at the top
        // margin and the buttons move below it.
        ShowWhile(dialog, "one\ntwo\nthree\nfour\nfive", mtInformation, mbOK, [&] {
            QVERIFY(dialog.Label1->height() > 48);
            CheckLaidOut(dialog, true, mbOK);
            QCOMPARE(dialog.Label1->y(), 8);
            // ButtonTop is the label height plus 16, the same rule as the layout row where 65
            // gives 81.
            QCOMPARE(dialog.BitBtnOk->y(), dialog.Label1->height() + 16);
            dialog.BitBtnOk->click();
        });
    }

    void NewIconLeavesNoTraceOfTheOld() {
        MessageDialog fresh;
        QImage warningAlone;
        ShowWhile(fresh, "Careful", mtWarning, mbOK, [&] {
            warningAlone = IconArea(fresh);
            fresh.BitBtnOk->click();
        });

        // The same dialog shows information first and then a warning, so any pixels left from the
        // earlier icon would show up in the later image.
        MessageDialog reused;
        QImage information;
        ShowWhile(reused, "Note", mtInformation, mbOK, [&] {
            information = IconArea(reused);
            reused.BitBtnOk->click();
        });
        QImage warningAfter;
        ShowWhile(reused, "Careful", mtWarning, mbOK, [&] {
            warningAfter = IconArea(reused);
            reused.BitBtnOk->click();
        });
        // This shows that the two icons differ, so the equality check that follows is not true
        // merely because every icon looks the same.
        QVERIFY(information != warningAlone);
        QCOMPARE(warningAfter, warningAlone);
        QCOMPARE(warningAlone.size(), QSize(48, 48));
    }
};

} // namespace pellora

// The test class is declared in this file, so the moc output included below supplies its
// metaobject. The private slots run as test functions in the order they are declared.
QTEST_MAIN(pellora::MsgDlgTest)
#include "msgdlg_test.moc"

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

using Button = MessageDialog::Button;
using Buttons = MessageDialog::Buttons;
using Icon = MessageDialog::Icon;
using Result = MessageDialog::Result;

// Runs ShowMessage and, while it is open, `whileOpen`, which ends it. A dialog that
// never waits for the user fails the test, since its checks would then never run.
Result ShowWhile(MessageDialog& dialog, const QString& message, Icon icon, Buttons buttons,
                 const std::function<void()>& whileOpen) {
    bool ran = false;
    QTimer::singleShot(0, &dialog, [&] {
        ran = true;
        whileOpen();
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
    for (QPushButton* b :
         {dialog.OkButton, dialog.CancelButton, dialog.AbortButton, dialog.RetryButton,
          dialog.IgnoreButton, dialog.YesButton, dialog.NoButton, dialog.AllButton})
        if (b->isVisible())
            visible << b;
    return visible;
}

// The dialog's geometry must be the arithmetic applied to the label's measured size.
void CheckLaidOut(MessageDialog& dialog, bool iconVisible, Buttons buttons) {
    const MessageDialogLayout expected =
        LayoutMessageDialog(dialog.MessageLabel->size(), iconVisible, buttons);
    QCOMPARE(dialog.size(), QSize(expected.ClientWidth, expected.ClientHeight));
    QCOMPARE(dialog.MessageLabel->pos(), QPoint(expected.LabelLeft, expected.LabelTop));
    QCOMPARE(dialog.IconLabel->isVisible(), iconVisible);
    const QList<QPushButton*> visible = VisibleButtons(dialog);
    QCOMPARE(visible.size(), static_cast<qsizetype>(expected.ButtonLefts.size()));
    for (int j = 0; j < visible.size(); ++j)
        QCOMPARE(visible[j]->geometry(),
                 QRect(expected.ButtonLefts[j], expected.ButtonTop, 75, 25));
}

QImage IconArea(const MessageDialog& dialog) {
    return dialog.IconLabel->pixmap().toImage();
}

} // namespace

class MessageDialogTest : public QObject {
    Q_OBJECT
private slots:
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

    void OneLineWithInformationAndOk() {
        MessageDialog dialog;
        const Result result =
            ShowWhile(dialog, "No switch is used.", Icon::Information, Button::Ok, [&] {
                QCOMPARE(dialog.windowTitle(), "Caption");
                QCOMPARE(dialog.MessageLabel->text(), "No switch is used.");
                QVERIFY(dialog.MessageLabel->width() >=
                        dialog.MessageLabel->fontMetrics().horizontalAdvance("No switch is used."));
                CheckLaidOut(dialog, true, Button::Ok);
                QCOMPARE(dialog.IconLabel->geometry(), QRect(8, 8, 48, 48));
                // centred in the window's width
                const QRect ok = dialog.OkButton->geometry();
                QVERIFY(qAbs(ok.center().x() - dialog.width() / 2) <= 1);
                dialog.OkButton->click();
            });
        QCOMPARE(result, Result::Ok);
    }

    void NoIconForOtherIndexes() {
        for (Icon icon : {Icon::None, static_cast<Icon>(-1), static_cast<Icon>(1000)}) {
            MessageDialog dialog;
            ShowWhile(dialog, "A text without icon", icon, Button::Ok, [&] {
                CheckLaidOut(dialog, false, Button::Ok);
                QCOMPARE(dialog.MessageLabel->pos(), QPoint(16, 8));
                QVERIFY(dialog.width() >= 16 + dialog.MessageLabel->width() + 16);
                dialog.OkButton->click();
            });
        }
    }

    void KeysEndTheDialog() {
        const struct {
            const char* Name;
            Buttons Offered;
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
        };
        for (const auto& c : cases) {
            MessageDialog dialog;
            const Result result = ShowWhile(dialog, "Go on?", Icon::Confirmation, c.Offered, [&] {
                QVERIFY2(QTest::qWaitForWindowActive(&dialog), c.Name);
                QVERIFY2(dialog.focusWidget() == dialog.*c.Focused, c.Name);
                QTest::keyClick(dialog.focusWidget(), c.Key);
            });
            QVERIFY2(result == c.Expected, c.Name);
        }
    }

    void EscWithoutCancelButtonDoesNothing() {
        MessageDialog dialog;
        const Result result = ShowWhile(dialog, "Note", Icon::Information, Button::Ok, [&] {
            QTest::keyClick(&dialog, Qt::Key_Escape);
            QVERIFY(dialog.isVisible());
            dialog.OkButton->click();
        });
        QCOMPARE(result, Result::Ok);
    }

    void ButtonOrderAndWidth() {
        const struct {
            Buttons Offered;
            QList<QPushButton * MessageDialog::*> Order;
        } cases[] = {
            {Button::Yes | Button::No, {&MessageDialog::YesButton, &MessageDialog::NoButton}},
            {Button::Cancel | Button::Ok, {&MessageDialog::OkButton, &MessageDialog::CancelButton}},
            {Buttons::fromInt(260), {&MessageDialog::OkButton}},
            {Buttons::fromInt(0xFF),
             {&MessageDialog::OkButton, &MessageDialog::CancelButton, &MessageDialog::AbortButton,
              &MessageDialog::RetryButton, &MessageDialog::IgnoreButton, &MessageDialog::YesButton,
              &MessageDialog::NoButton, &MessageDialog::AllButton}},
        };
        for (const auto& c : cases) {
            MessageDialog dialog;
            ShowWhile(dialog, "?", Icon::Confirmation, c.Offered, [&] {
                CheckLaidOut(dialog, true, c.Offered);
                QList<QPushButton*> expected;
                for (auto member : c.Order)
                    expected << dialog.*member;
                QCOMPARE(VisibleButtons(dialog), expected);
                for (int j = 1; j < expected.size(); ++j)
                    QVERIFY(expected[j - 1]->x() < expected[j]->x());
                QVERIFY(dialog.width() >= static_cast<int>(expected.size()) * 83 + 8);
                dialog.End(Result::None);
            });
        }
    }

    void TallTextPushesTheButtonsDown() {
        MessageDialog dialog;
        ShowWhile(dialog, "one\ntwo\nthree\nfour\nfive", Icon::Information, Button::Ok, [&] {
            QVERIFY(dialog.MessageLabel->height() > 48);
            CheckLaidOut(dialog, true, Button::Ok);
            QCOMPARE(dialog.MessageLabel->y(), 8);
            QCOMPARE(dialog.OkButton->y(), dialog.MessageLabel->height() + 16);
            dialog.OkButton->click();
        });
    }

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
        QVERIFY(information != warningAlone);
        QCOMPARE(warningAfter, warningAlone);
        QCOMPARE(warningAlone.size(), QSize(48, 48));
    }
};

} // namespace pellora

QTEST_MAIN(pellora::MessageDialogTest)
#include "message_dialog_test.moc"

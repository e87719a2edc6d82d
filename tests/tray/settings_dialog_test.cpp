// SPDX-License-Identifier: GPL-3.0-or-later
// The configuration dialog offscreen against the simulated bus: the lists, the properties,
// adding, removing and renaming switches, their states, and the dialog's keyboard order.
#include "tests/tray/tray_fixture.h"

namespace pellora {

// Qt Test runs init before and cleanup after each slot. Both forward to the fixture, so every slot
// starts from a fresh simulated bus and configuration.
class SettingsDialogTest : public QObject, protected TrayFixture {
    Q_OBJECT

private slots:
    void init() { TrayFixture::init(); }
    void cleanup() { TrayFixture::cleanup(); }

    // Sets up four installed serials, of which only three have a simulated switch. KV000004 is
    // configured as used but has no switch behind it. KV000001's start and end states are given as
    // 1 and 0, and the group indexes checked below reflect them.
    void dialogListsAndProperties() {
        Bus->AddSwitch({"name=Desk lamp"});
        Bus->AddSwitch({"serial=KV000002", "type=1", "firmware=1.4.9"});
        Bus->AddSwitch({"serial=KV000003", "firmware=1.10.300"});
        for (const char* serial : {"KV000001", "KV000002", "KV000003", "KV000004"})
            Bus->Install(serial);
        WriteConfig({"KV000001", "KV000004"}, {{"KV000001", 1}}, {{"KV000001", 0}});
        Start();
        Controller->ConfigureEntry->trigger();
        QVERIFY(Controller->Dialog->isVisible());

        // Collects a list's item texts in display order.
        const auto items = [](QListWidget* list) {
            QStringList texts;
            for (int i = 0; i < list->count(); ++i)
                texts << list->item(i)->text();
            return texts;
        };
        // The seven property labels in the order they appear in the dialog.
        const auto properties = [this] {
            return QStringList(
                {Controller->Dialog->SelectedSerialNumberLabel->text(),
                 Controller->Dialog->VendorLabel->text(), Controller->Dialog->ProductLabel->text(),
                 Controller->Dialog->SerialNumberLabel->text(),
                 Controller->Dialog->FirmwareLabel->text(), Controller->Dialog->TypeLabel->text(),
                 Controller->Dialog->NameLabel->text()});
        };
        const QStringList unknown(7, "(unknown)");
        // Used entries read "[serial]: name". KV000004 has no switch, so its name part is empty.
        QCOMPARE(items(Controller->Dialog->UsedList),
                 QStringList({"[KV000001]: Desk lamp", "[KV000004]: "}));
        // The installed list shows only switches not in use, and its first entry is selected when
        // the dialog opens.
        QCOMPARE(items(Controller->Dialog->InstalledList), QStringList({"KV000002", "KV000003"}));
        QCOMPARE(Controller->Dialog->InstalledList->selectedItems().first()->text(), "KV000002");
        // A selection in the installed list shows no properties. Every label reads "(unknown)".
        QCOMPARE(properties(), unknown);
        QVERIFY(!Controller->Dialog->EditNameButton->isVisible());

        Controller->Dialog->UsedList->setCurrentRow(0);
        QCOMPARE(properties(), QStringList({"KV000001", "Pellora", "Pellora Switch", "KV000001",
                                            "01.02.0003", "02h", "Desk lamp"}));
        QVERIFY(Controller->Dialog->EditNameButton->isVisible());
        QCOMPARE(Controller->Dialog->StartStateGroup->ItemIndex(), 1);
        QCOMPARE(Controller->Dialog->EndStateGroup->ItemIndex(), 0);
        // KV000004 has no switch, so no properties can be read and neither start-state button is
        // checked (-1).
        Controller->Dialog->UsedList->setCurrentRow(1);
        QCOMPARE(properties(), unknown);
        QCOMPARE(Controller->Dialog->StartStateGroup->ItemIndex(), -1);

        // Adding a type 1 switch: "unchanged" for both states and no name.
        Controller->Dialog->AddButton->click();
        // The added switch goes to the end of the used list and becomes its selection. For this
        // type 1 switch the firmware shows only two parts ("1.4.9" becomes "01.04") and the name
        // is "(not supported)" without an edit button.
        QCOMPARE(items(Controller->Dialog->UsedList).last(), "[KV000002]: ");
        QCOMPARE(items(Controller->Dialog->InstalledList), QStringList({"KV000003"}));
        QCOMPARE(Controller->Dialog->UsedList->selectedItems().first()->text(), "[KV000002]: ");
        QCOMPARE(properties(), QStringList({"KV000002", "Pellora", "Pellora Switch", "KV000002",
                                            "01.04", "01h", "(not supported)"}));
        QVERIFY(!Controller->Dialog->EditNameButton->isVisible());
        QCOMPARE(Controller->Dialog->StartStateGroup->ItemIndex(), 2);
        QCOMPARE(Controller->Dialog->EndStateGroup->ItemIndex(), 2);
        // The switch menu holds one entry per used switch: KV000001, KV000004 and KV000002.
        QCOMPARE(Controller->SwitchMenu->actions().size(), 3);

        // Adding the last installed switch empties the list; firmware in hexadecimal.
        Controller->Dialog->AddButton->click();
        QCOMPARE(Controller->Dialog->InstalledList->count(), 0);
        // Each firmware part is shown in hexadecimal: 1 becomes 01, 10 becomes 0A, and 300 (0x12C)
        // becomes 012C.
        QCOMPARE(Controller->Dialog->FirmwareLabel->text(), "01.0A.012C");
        QVERIFY(Controller->Dialog->EditNameButton->isVisible());
        // With the installed list empty, Add changes nothing, and the used list stays at four.
        Controller->Dialog->AddButton->click(); // nothing left to add
        QCOMPARE(Controller->Dialog->UsedList->count(), 4);

        Controller->Dialog->CloseButton->click();
        CheckIcon("image1", "Pellora");
    }

    // Both switches start on, and only KV000001 is given an end state (0, off). KV000009 is
    // installed but has no switch.
    void removingAppliesTheEndStateAndGivesTheSwitchBack() {
        Bus->AddSwitch({"on=yes"});
        Bus->AddSwitch({"serial=KV000002", "on=yes"});
        Bus->Install("KV000009");
        WriteConfig({"KV000001", "KV000002"}, {}, {{"KV000001", 0}});
        Start();
        Controller->ConfigureEntry->trigger();
        Controller->Dialog->UsedList->setCurrentRow(1);
        Controller->Dialog->RemoveButton->click(); // end state "unchanged": stays on
        QCOMPARE(Bus->Get(2, "on"), "yes");
        // After a removal, the nearest remaining used entry is selected, and the removed switch
        // appears selected in the installed list.
        QCOMPARE(Controller->Dialog->UsedList->selectedItems().first()->text(), "[KV000001]: ");
        QCOMPARE(Controller->Dialog->InstalledList->selectedItems().first()->text(), "KV000002");

        // The last used switch, with end state "off": switched off at once.
        Controller->Dialog->RemoveButton->click();
        QCOMPARE(Bus->Get(1, "on"), "no");
        QCOMPARE(Controller->Dialog->UsedList->count(), 0);
        // The installed list now holds KV000009 and both removed switches.
        QCOMPARE(Controller->Dialog->InstalledList->count(), 3);
        QCOMPARE(Controller->Dialog->InstalledList->selectedItems().first()->text(), "KV000001");
        QCOMPARE(Controller->Dialog->SelectedSerialNumberLabel->text(), "(unknown)");
        QVERIFY(Controller->SwitchMenu->isEmpty());
        Controller->Dialog->RemoveButton->click(); // nothing selected
        QCOMPARE(Controller->Dialog->InstalledList->count(), 3);

        // Closing the dialog with no switch in use raises exactly one modal, which AnswerModals
        // answers.
        const QList<ModalSeen> closing =
            AnswerModals([this] { Controller->Dialog->CloseButton->click(); });
        QCOMPARE(closing.size(), 1);
        CheckIcon("image-dis", "");
        Exit();
        // On exit, the settings file records an empty switch list.
        QVERIFY(ReadConfig().contains("[Switch]\r\nn=0\r\n"));
    }

    void renamingWritesTheNameIntoTheSwitch() {
        Bus->AddSwitch({"name=Desk lamp"});
        Bus->AddSwitch({"serial=KV000002"});
        WriteConfig({"KV000001", "KV000002"});
        Start();
        Controller->ConfigureEntry->trigger();
        Controller->Dialog->UsedList->setCurrentRow(0);
        Controller->Dialog->EditNameButton->click();
        QVERIFY(Controller->Dialog->NameEditor->isVisible());
        QVERIFY(!Controller->Dialog->EditNameButton->isVisible());
        // Pins the editor's geometry over the dialog, so a layout change shows up here.
        QCOMPARE(Controller->Dialog->NameEditor->geometry(), QRect(98, 258, 405, 29));
        QCOMPARE(Controller->Dialog->NameEdit->text(), "Desk lamp");

        // Esc leaves the name as it was; Enter writes it.
        QTest::keyClick(Controller->Dialog->NameEdit, Qt::Key_Escape);
        QVERIFY(!Controller->Dialog->NameEditor->isVisible());
        QVERIFY(Controller->Dialog->EditNameButton->isVisible());
        QCOMPARE(Bus->Get(1, "name"), "Desk lamp");
        // The é lies outside ASCII, which tests how the name is encoded on its way into the
        // device.
        const QString caf = QString::fromUtf8("Caf\u00e9 light");
        Controller->Dialog->EditNameButton->click();
        Controller->Dialog->NameEdit->setText(caf);
        // Discards the requests recorded so far, so RequestNumbers below counts only those caused
        // by Enter.
        Bus->Requests();
        QTest::keyClick(Controller->Dialog->NameEdit, Qt::Key_Return);
        QVERIFY(!Controller->Dialog->NameEditor->isVisible());
        // The name is written and read back once for the label, the list and the menu.
        QCOMPARE(RequestNumbers(), QList<int>({7, 5, 6}));
        // The device holds the single byte 0xE9 for é.
        QCOMPARE(Bus->Get(1, "name"), "Caf\xe9 light"); // Windows-1252 in the device
        QCOMPARE(Controller->Dialog->NameLabel->text(), caf);
        QCOMPARE(Controller->Dialog->UsedList->item(0)->text(), "[KV000001]: " + caf);
        QCOMPARE(Controller->SwitchMenu->actions().at(0)->text(), caf);

        // An empty name: the line ends after the blank, the menu shows the serial number.
        Controller->Dialog->EditNameButton->click();
        Controller->Dialog->NameEdit->clear();
        Controller->Dialog->NameOkButton->click();
        QCOMPARE(Bus->Get(1, "name"), "");
        QCOMPARE(Controller->Dialog->UsedList->item(0)->text(), "[KV000001]: ");
        // With an empty name, the menu falls back to the serial number.
        QCOMPARE(Controller->SwitchMenu->actions().at(0)->text(), "KV000001");

        // At most 32 characters reach the switch.
        Controller->Dialog->EditNameButton->click();
        QTest::keyClicks(Controller->Dialog->NameEdit, QString(40, 'x'));
        Controller->Dialog->NameOkButton->click();
        // Forty characters are typed, but only the first 32 are stored in the switch.
        QCOMPARE(Bus->Get(1, "name"), std::string(32, 'x'));

        // A device change that refills the lists closes the editor with the selection it
        // belonged to; OK, had it stayed, writes nothing.
        Controller->Dialog->EditNameButton->click();
        Controller->Dialog->NameEdit->setText("lost");
        // Unplugging KV000002 makes the device change refill the lists, which drops the selection
        // the editor belonged to.
        Bus->Set(2, {"plugged=no"});
        Controller->OnDeviceChange();
        QCOMPARE(Controller->Dialog->UsedList->selectedItems().size(), 0);
        QVERIFY(!Controller->Dialog->NameEditor->isVisible());
        Controller->Dialog->NameOkButton->click();
        // OK after the refill leaves the earlier 32-character name untouched.
        QCOMPARE(Bus->Get(1, "name"), std::string(32, 'x'));
        QVERIFY(!Controller->Dialog->NameEditor->isVisible());
    }

    void dialogOffersSwitchesPluggedInMeanwhile() {
        Bus->AddSwitch();
        WriteConfig({"KV000001"});
        Start();
        // KV000007 is installed only after start. The list is read when the dialog opens, so
        // KV000007 is offered.
        Bus->Install("KV000007");
        Controller->ConfigureEntry->trigger();
        QCOMPARE(Controller->Dialog->InstalledList->count(), 1);
        QCOMPARE(Controller->Dialog->InstalledList->item(0)->text(), "KV000007");

        // While the dialog is shown, each device change reads the list again: a recorded
        // switch, and a fresh one without a serial number under its made-up name.
        Bus->Install("KV000008");
        // A device with no serial number is listed as "usb/2-1".
        Bus->ShowInSysfs("2-1", "");
        Controller->OnDeviceChange();
        QStringList offered;
        for (int i = 0; i < Controller->Dialog->InstalledList->count(); ++i)
            offered << Controller->Dialog->InstalledList->item(i)->text();
        QCOMPARE(offered, QStringList({"KV000007", "KV000008", "usb/2-1"}));
        Controller->Dialog->CloseButton->click();
    }

    void listClicksRunOnTheSelectedItemToo() {
        Bus->AddSwitch({"name=Desk lamp"});
        Bus->Install("KV000009");
        WriteConfig({"KV000001"});
        Start();
        Controller->ConfigureEntry->trigger();
        // Clicks the centre of the row's rectangle in the list's viewport, the way a user's press
        // would arrive.
        const auto clickRow = [](QListWidget* list, int row) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualItemRect(list->item(row)).center());
        };
        // A press that selects a used switch shows its properties once.
        Bus->Requests();
        clickRow(Controller->Dialog->UsedList, 0);
        // Request number 4 is the firmware read. It must appear once, so the press does not show
        // the properties twice.
        QCOMPARE(RequestNumbers().count(4), 1); // the firmware version, read once
        QCOMPARE(Controller->Dialog->NameLabel->text(), "Desk lamp");

        // For each list, clicking the row that is already current keeps that row and still closes
        // an open name editor.
        for (QListWidget* list :
             {Controller->Dialog->UsedList, Controller->Dialog->InstalledList}) {
            Controller->Dialog->UsedList->setCurrentRow(0);
            Controller->Dialog->EditNameButton->click();
            QVERIFY(Controller->Dialog->NameEditor->isVisible());
            const int row = list->currentRow();
            clickRow(list, row);
            QCOMPARE(list->currentRow(), row);
            QVERIFY2(!Controller->Dialog->NameEditor->isVisible(), qPrintable(list->objectName()));
        }
        // A click on the selected used switch reads its properties again.
        Controller->Dialog->UsedList->setCurrentRow(0);
        // Changing the name in the device, then clicking the already selected row, must show the
        // new name. This proves the click reads the properties again.
        Bus->Set(1, {"name=Porch"});
        clickRow(Controller->Dialog->UsedList, 0);
        QCOMPARE(Controller->Dialog->NameLabel->text(), "Porch");
        Controller->Dialog->CloseButton->click();
    }

    void tabOrderOfTheDialog() {
        Bus->AddSwitch();
        WriteConfig({"KV000001"});
        Start();
        // Builds the dialog without showing it, which is enough to set up its focus chain.
        Controller->Dialog->Build();
        QList<QWidget*> expected = {
            Controller->Dialog->CloseButton,  Controller->Dialog->InstalledList,
            Controller->Dialog->UsedList,     Controller->Dialog->AddButton,
            Controller->Dialog->RemoveButton, Controller->Dialog->EditNameButton};
        // The radio buttons of both state groups, in findChildren order, come after the edit
        // button in the expected chain.
        expected += Controller->Dialog->StartStateGroup->findChildren<QWidget*>();
        expected += Controller->Dialog->EndStateGroup->findChildren<QWidget*>();
        expected += {Controller->Dialog->NameEdit, Controller->Dialog->NameOkButton,
                     Controller->Dialog->NameCancelButton, Controller->Dialog->AboutButton};
        QList<QWidget*> chain;
        // Walks the focus chain from the Close button and keeps only the expected widgets. Labels
        // and containers in between are skipped.
        for (QWidget* w = Controller->Dialog->CloseButton; chain.size() < expected.size();
             w = w->nextInFocusChain())
            if (expected.contains(w))
                chain << w;
        QCOMPARE(chain, expected);
        // The Close button has the focus when the dialog is built.
        QCOMPARE(Controller->Dialog->focusWidget(), Controller->Dialog->CloseButton);
    }

    void serialNumbersThatCannotBeKeysAreRefusedWithAReason() {
        // Each serial is one that cannot serve as a key in the settings file: it contains "=",
        // starts with ";", or starts with blanks and "[".
        for (const std::string serial : {"a=b", ";ab", "  [ab"}) {
            const QString shown = QString::fromStdString(serial);
            // Each serial gets a fresh fixture, set up and torn down inside the loop.
            init();
            Bus->AddSwitch({"serial=" + serial});
            Bus->Install(serial);
            Start();
            Controller->ConfigureEntry->trigger();
            // Discards earlier traffic, so the empty check below sees only what Add caused.
            Bus->Traffic();
            const QList<ModalSeen> seen =
                AnswerModals([this] { Controller->Dialog->AddButton->click(); });
            QCOMPARE(seen.size(), 1);
            QCOMPARE(seen[0].Caption, "Pellora");
            // The refusal must name the serial and mention the settings file.
            QVERIFY2(seen[0].Text.contains(shown) && seen[0].Text.contains("settings file"),
                     qPrintable(seen[0].Text));
            QCOMPARE(Controller->Dialog->UsedList->count(), 0);
            QCOMPARE(Controller->Dialog->InstalledList->count(), 1);
            QVERIFY(Controller->SwitchMenu->isEmpty());
            QVERIFY(Bus->Traffic().empty()); // the switch was not opened
            AnswerModals([this] { Controller->Dialog->CloseButton->click(); });
            Exit();
            QVERIFY2(ReadConfig().contains("[Switch]\r\nn=0\r\n"), qPrintable(ReadConfig()));
            // The trimmed serial must not appear anywhere in the file, e.g. "[ab" taken from "
            // [ab".
            QVERIFY2(!ReadConfig().contains(shown.trimmed()), qPrintable(ReadConfig()));
            cleanup();
        }
    }
};

} // namespace pellora

QTEST_MAIN(pellora::SettingsDialogTest)
#include "settings_dialog_test.moc"

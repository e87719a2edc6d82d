// SPDX-License-Identifier: GPL-3.0-or-later
// The tray application offscreen against the simulated bus: the icon's image and tip, its menus,
// start-up, the first-use and About windows, and the shutdown sequence with its save.
#include "tests/tray/tray_fixture.h"

namespace pellora {

// Inherits the fixture for its bus, controller and helpers. The forwarded init and cleanup slots
// are what QtTest calls around every test slot.
class TrayControllerTest : public QObject, protected TrayFixture {
    Q_OBJECT

private slots:
    // Every test slot starts with a fresh simulated bus and settings folder, and HOME-style config
    // path set in the environment.
    void init() { TrayFixture::init(); }
    void cleanup() { TrayFixture::cleanup(); }

    // The rows run inside one slot, so each row calls init and cleanup itself. A named switch
    // gives its name as the tip, and an unnamed one gives its serial. A used switch that is
    // absent, or has firmware 2.0.0, gives image-dis and "Pellora". Two used switches give image1
    // and "Pellora", whatever their state.
    void iconFollowsTheStateTable() {
        const QString longName(32, 'N');
        const struct {
            const char* what;
            std::function<void(SimulatedBus&)> plug;
            QStringList used;
            const char* image; // the drawn picture
            QString tip;
        } cases[] = {
            {"one switch on",
             [](SimulatedBus& b) {
                 // With no serial given, the added switch is KV000001, as the used list of every
                 // such row shows.
                 b.AddSwitch({"name=Desk lamp", "on=yes"});
             },
             {"KV000001"},
             "image-on",
             "Desk lamp"},
            {"one switch off",
             [](SimulatedBus& b) { b.AddSwitch({"name=Desk lamp"}); },
             {"KV000001"},
             "image-off",
             "Desk lamp"},
            {"name of 32 characters",
             [&](SimulatedBus& b) { b.AddSwitch({"name=" + longName.toStdString()}); },
             {"KV000001"},
             "image-off",
             longName},
            {"type without a name",
             [](SimulatedBus& b) { b.AddSwitch({"type=1"}); },
             {"KV000001"},
             "image-off",
             "KV000001"},
            {"empty name",
             [](SimulatedBus& b) { b.AddSwitch(); },
             {"KV000001"},
             "image-off",
             "KV000001"},
            {"one switch not connected",
             [](SimulatedBus&) {},
             {"KV000001"},
             "image-dis",
             "Pellora"},
            {"bad firmware",
             [](SimulatedBus& b) { b.AddSwitch({"firmware=2.0.0"}); },
             {"KV000001"},
             "image-dis",
             "Pellora"},
            {"several switches",
             [](SimulatedBus& b) {
                 // The first switch is on, yet the row still expects image1: with several used
                 // switches, no state shows in the picture.
                 b.AddSwitch({"on=yes"});
                 b.AddSwitch({"serial=KV000002"});
             },
             {"KV000001", "KV000002"},
             "image1",
             "Pellora"},
            {"several, none connected",
             [](SimulatedBus&) {},
             {"KV000001", "KV000002"},
             "image1",
             "Pellora"},
        };
        for (const auto& c : cases) {
            init();
            c.plug(*Bus);
            WriteConfig(c.used);
            // An empty list means no message appeared during start-up. Every row has at least one
            // used switch, so the no-switch notice must not appear.
            QVERIFY2(Start().isEmpty(), c.what);
            QVERIFY2(Icon() != nullptr, c.what);
            QVERIFY2(ShowsPicture(c.image), c.what);
            QVERIFY2(Icon()->toolTip() == c.tip, c.what);
            cleanup();
        }
    }

    // The switch is installed but no settings file is written, so no switch is used. Start-up
    // shows the notice once, before any icon exists, and then leaves a disconnected icon whose tip
    // is empty, not "Pellora".
    void noUsedSwitchGivesTheNoticeThenTheDisconnectedIcon() {
        Bus->AddSwitch();
        Bus->Install("KV000001");
        const QList<ModalSeen> seen = Start();
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].Caption, "Pellora");
        QCOMPARE(seen[0].Text, NoSwitchNotice);
        QVERIFY(!seen[0].OwnerHadIcon); // the icon comes only after the notice
        CheckIcon("image-dis", "");
        // With no saved position, the window takes (10, 10) and 505x348.
        QCOMPARE(Controller->Dialog->pos(), QPoint(10, 10));
        QCOMPARE(Controller->Dialog->size(), QSize(505, 348));
        QCOMPARE(Controller->Dialog->windowTitle(), "Configure Pelloras");
        Controller->Dialog->Build();
        QCOMPARE(Controller->Dialog->CopyrightBar->currentMessage(),
                 "Copyright (C) 2026 Pellora Systems");
        QVERIFY(!Controller->Dialog->isVisible());

        // A left click does nothing; a right click opens Configure, About, Exit.
        Click(QSystemTrayIcon::Trigger);
        QVERIFY(!Controller->SwitchMenu->isVisible());
        // With no used switch, a left click opens no menu and sends no request.
        QVERIFY(RequestNumbers().isEmpty());
        Click(QSystemTrayIcon::Context);
        QVERIFY(Controller->CommandMenu->isVisible());
        QStringList captions;
        for (QAction* item : Controller->CommandMenu->actions())
            captions << (item->isSeparator() ? "-" : item->text());
        // Separators are recorded as "-", and the captions keep their & mnemonic markers.
        QCOMPARE(captions, QStringList({"&Configure...", "&About...", "-", "E&xit"}));
        // Hidden so the open menu does not carry into the About and Configure steps.
        Controller->CommandMenu->hide();

        // About is modal; closing the dialog with no used switch repeats the notice.
        QCOMPARE(AnswerModals([this] { Controller->AboutEntry->trigger(); }).size(), 1);
        Controller->ConfigureEntry->trigger();
        QVERIFY(Controller->Dialog->isVisible());
        const QList<ModalSeen> closing =
            AnswerModals([this] { Controller->Dialog->CloseButton->click(); });
        QCOMPARE(closing.size(), 1);
        QCOMPARE(closing[0].Text, NoSwitchNotice);
        QVERIFY(!Controller->Dialog->isVisible());
        // Repeating the notice must not add a second icon to the dialog.
        QCOMPARE(Controller->Dialog->findChildren<QSystemTrayIcon*>().size(), 1);
        CheckIcon("image-dis", "");
    }

    void leftClickSwitchesTheSingleSwitch() {
        Bus->AddSwitch({"name=Desk lamp"});
        WriteConfig({"KV000001"});
        Start();
        // Drains the start-up requests, so RequestNumbers below counts only what the click sent.
        Bus->Requests();
        Click(QSystemTrayIcon::Trigger);
        // The switch was added off, so one left click turns it on.
        QCOMPARE(Bus->Get(1, "on"), "yes");
        CheckIcon("image-on", "Desk lamp");
        // Read, set the opposite, type and name for the tip: the state is not read back.
        QCOMPARE(RequestNumbers(), QList<int>({0, 1, 5, 6}));
        Click(QSystemTrayIcon::Trigger);
        QCOMPARE(Bus->Get(1, "on"), "no");
        CheckIcon("image-off", "Desk lamp");

        // Other clicks change nothing.
        Bus->Requests();
        // Double, middle and unknown activations must send nothing and open no menu.
        for (QSystemTrayIcon::ActivationReason reason :
             {QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Unknown})
            Click(reason);
        QVERIFY(RequestNumbers().isEmpty());
        QVERIFY(!Controller->SwitchMenu->isVisible());
    }

    // KV000003 is installed but not used, and KV000005 is used but absent from the bus. The
    // configured end states are 1 to 0, 2 to 1 and 5 to 0, and KV000003 gets end state 0 through
    // the dialog.
    void exitStoresStatesAppliesEndStatesAndSaves() {
        Bus->AddSwitch({"on=yes"});
        Bus->AddSwitch({"serial=KV000002"});
        Bus->AddSwitch({"serial=KV000003", "on=yes"});
        Bus->Install("KV000003");
        WriteConfig({"KV000001", "KV000002", "KV000005"}, {{"KV000002", 0}},
                    {{"KV000001", 0}, {"KV000002", 1}, {"KV000005", 0}});
        Start();
        Controller->ConfigureEntry->trigger();
        Controller->Dialog->AddButton
            ->click(); // KV000003: unchanged at both ends, until changed here
        ClickRadio(Controller->Dialog->StartStateGroup, 1);
        ClickRadio(Controller->Dialog->EndStateGroup, 0);
        Controller->Dialog->UsedList->setCurrentRow(
            2); // KV000005 is not connected: a click still counts
        // -1 means no start radio is chosen: the written file gave KV000005 no start state.
        QCOMPARE(Controller->Dialog->StartStateGroup->ItemIndex(), -1);
        ClickRadio(Controller->Dialog->StartStateGroup, 1);
        Controller->Dialog->CloseButton->click();
        // Moved after closing, so the saved position is the one held at exit, not at close.
        Controller->Dialog->move(120, 80);

        Bus->Traffic();
        Exit();
        QVERIFY(Icon() == nullptr);
        // Switch 1 was on and ends off, switch 2 was off and ends on, and switch 3 was on and ends
        // off by the end state set in the dialog.
        QCOMPARE(Bus->Get(1, "on"), "no");
        QCOMPARE(Bus->Get(2, "on"), "yes");
        QCOMPARE(Bus->Get(3, "on"), "no");
        // End states in list order: 1 off, 2 on, 3 off.
        QStringList setStates;
        // Set requests carry request=1, the same number the left-click test saw for setting.
        // Cutting each line at " type" leaves only the device, so the order of the devices is
        // compared.
        for (const std::string& line : Bus->Requests())
            if (line.find(" request=1 ") != std::string::npos)
                setStates << QString::fromStdString(line.substr(0, line.find(" type")));
        QCOMPARE(setStates, QStringList({"usb_control_msg dev=1", "usb_control_msg dev=2",
                                         "usb_control_msg dev=3"}));

        // A menu entry chosen late (a tray host's menu) finds no connection and does nothing.
        Bus->Traffic();
        Controller->SwitchMenu->actions().at(0)->trigger();
        QVERIFY(Bus->Traffic().empty());

        // Checked as fragments, so other keys and section order do not matter. KV000003 joins as
        // entry 4 after the absent KV000005, which keeps its place. [Main] holds the moved
        // position.
        const QString saved = ReadConfig();
        for (const char* expected :
             {"[Main]\r\ninfo=0\r\nx=120\r\ny=80\r\n",
              "[Switch]\r\nn=4\r\n1=KV000001\r\n2=KV000002\r\n3=KV000005\r\n4=KV000003\r\n",
              "KV000005=1\r\n", "KV000003=1\r\n",
              "[Terminate]\r\nKV000001=0\r\nKV000002=1\r\n"
              "KV000005=0\r\nKV000003=0\r\n"})
            QVERIFY2(saved.contains(expected), qPrintable(saved));

        // The end of the session reaching the shutdown once more changes nothing.
        QVERIFY(QFile::remove(ConfigFile));
        Bus->Traffic();
        // A second shutdown must neither recreate the removed file nor talk to the bus.
        Exit();
        QVERIFY(!QFile::exists(ConfigFile));
        QVERIFY(Bus->Traffic().empty());
    }

    // The positions themselves are the window position's table; here, that the program uses
    // it: saved far off the offscreen platform's screen, the window opens at its top left.
    void savedPositionOffEveryScreenOpensOnThePrimaryScreen() {
        Bus->AddSwitch();
        QFile file(ConfigFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Written by hand to place x at -3000, off the offscreen screen, which WriteConfig cannot
        // express.
        file.write("[Main]\r\ninfo=0\r\nx=-3000\r\ny=10\r\n[Switch]\r\nn=1\r\n1=KV000001\r\n");
        file.close();
        Start();
        // The off-screen position is replaced by the primary screen's top left.
        QCOMPARE(Controller->Dialog->pos(), QPoint(0, 0));
    }

    // KV000001 has a start state of 1 but no [Terminate] entry. The save is refused until the
    // first message releases it, so one Retry succeeds and exactly one message is shown.
    void aRefusedSaveIsReportedAndCanBeRetried() {
        Bus->AddSwitch();
        WriteConfig({"KV000001"}, {{"KV000001", 1}});
        Start();
        RefusedSave refused = RefuseSaves();

        QList<ModalSeen> seen;
        int round = 0;
        bool retryIsDefault = false;
        QTimer poll;
        // The message dialog runs its own modal loop inside OnExitChosen, so a 10 ms timer firing
        // in that loop is what answers it.
        connect(&poll, &QTimer::timeout, [&] {
            auto* message = qobject_cast<MessageDialog*>(QApplication::activeModalWidget());
            if (message == nullptr)
                return;
            seen.append({message->windowTitle(), message->MessageLabel->text()});
            if (++round == 1) // the user makes room for the file, then retries
                refused.Release();
            // Enter takes Retry: it is the default button and has the focus.
            retryIsDefault =
                message->RetryButton->isDefault() && message->focusWidget() == message->RetryButton;
            QTest::keyClick(message->focusWidget(), Qt::Key_Return);
        });
        poll.start(10);
        Controller->OnExitChosen();
        poll.stop();
        QVERIFY(retryIsDefault);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].Caption, "Pellora");
        QVERIFY2(seen[0].Text.contains(ConfigFile), qPrintable(seen[0].Text));
        // The window was never moved, so the default x of 10 is saved. KV000001, absent from
        // [Terminate] in the written file, is saved there with 2.
        QVERIFY(ReadConfig().contains("x=10\r\n"));
        QVERIFY(ReadConfig().contains("[Terminate]\r\nKV000001=2\r\n"));
    }

    void aCancelledSaveWritesNothingLater() {
        Bus->AddSwitch();
        WriteConfig({"KV000001"}, {{"KV000001", 1}});
        const QString before = ReadConfig();
        Start();
        RefusedSave refused = RefuseSaves();
        int shown = 0;
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            if (auto* message = qobject_cast<MessageDialog*>(QApplication::activeModalWidget())) {
                ++shown;
                // Cancel ends the save dialog, so OnExitChosen returns without a successful save.
                message->End(MessageDialog::Result::Cancel);
            }
        });
        poll.start(10);
        Controller->OnExitChosen();
        poll.stop();
        QCOMPARE(shown, 1);
        // Once the folder is back, nothing of the cancelled save may reach the file, not even
        // when the next store takes the place of the old one.
        refused.Release();
        TraySettings next;
        next.Load();
        // The content was captured before Start, so start-up, the cancelled exit and the new Load
        // together must leave the file byte for byte as it was.
        QCOMPARE(ReadConfig(), before);
    }

    void firstUseWindowOpensOnceAfterStart() {
        Bus->AddSwitch();
        // Writes info=1, which the test below expects to start the first-use timer.
        WriteConfig({"KV000001"}, {}, {}, 1);
        Start();
        QVERIFY(Controller->WelcomeTimer->isActive());
        // The first-use window is due one second after start and does not exist until the timer
        // fires.
        QCOMPARE(Controller->WelcomeTimer->interval(), 1000);
        QVERIFY(Controller->Welcome == nullptr);
        // QTRY keeps processing events for up to 60 seconds until the window exists and is
        // visible. Afterwards the timer must be inactive, so it does not fire a second time.
        QTRY_VERIFY_WITH_TIMEOUT(Controller->Welcome != nullptr && Controller->Welcome->isVisible(),
                                 60000);
        QVERIFY(!Controller->WelcomeTimer->isActive());
        // A second program in a fresh folder, this time with info 0, must not start the timer at
        // all.
        cleanup();

        init();
        Bus->AddSwitch();
        WriteConfig({"KV000001"});
        Start();
        QVERIFY(!Controller->WelcomeTimer->isActive());
    }

    // After start, the dialog has no labels or lists, and the About and first-use windows are
    // null. Each is created the first time it is shown and reused after that.
    void windowsAreBuiltWhenFirstShown() {
        Bus->AddSwitch();
        WriteConfig({"KV000001"}, {}, {}, 1);
        Start();
        QVERIFY(Controller->Dialog->UsedList == nullptr);
        QVERIFY(Controller->Dialog->NoticeDialog == nullptr);
        QCOMPARE(Controller->Dialog->findChildren<QLabel*>().size(), 0);
        QVERIFY(Controller->About == nullptr);
        QVERIFY(Controller->Welcome == nullptr);
        QCOMPARE(Controller->Dialog->pos(), QPoint(10, 10));
        QCOMPARE(Controller->Dialog->size(), QSize(505, 348));

        QTRY_VERIFY_WITH_TIMEOUT(Controller->Welcome != nullptr && Controller->Welcome->isVisible(),
                                 60000);
        QCOMPARE(AnswerModals([this] { Controller->AboutEntry->trigger(); }).size(), 1);
        AboutDialog* const built = Controller->About;
        QVERIFY(built != nullptr);
        AnswerModals([this] { Controller->AboutEntry->trigger(); });
        // The second trigger gets the same About object, not a new one.
        QCOMPARE(Controller->About, built);

        Controller->ConfigureEntry->trigger();
        // 329 + 19 = 348, the dialog's height, so the bar lies along the bottom edge across the
        // full 505 width.
        QCOMPARE(Controller->Dialog->CopyrightBar->geometry(), QRect(0, 329, 505, 19));
        QLabel* const label = Controller->Dialog->SelectedSerialNumberLabel;
        Controller->Dialog->CloseButton->click();
        Controller->ConfigureEntry->trigger();
        // Reopening keeps the same label object and the same size, so the window is not rebuilt.
        QCOMPARE(Controller->Dialog->SelectedSerialNumberLabel, label);
        QCOMPARE(Controller->Dialog->size(), QSize(505, 348));
        Controller->Dialog->CloseButton->click();
    }

    // For each serial, the test installs the switch, uses it with start state 1 and end state 0,
    // exits, and restarts from the saved file. The serial must come back byte for byte.
    void serialNumbersWithBlanksOrQuotesSurviveExitAndRestart() {
        for (const std::string serial : {"AB12    ", "  AB12", "A B", "'AB'", "\"AB\""}) {
            const QByteArray what = QByteArray::fromStdString("\"" + serial + "\"");
            init();
            Bus->AddSwitch({"serial=" + serial, "name=Lamp"});
            Bus->Install(serial);
            Start();
            Controller->ConfigureEntry->trigger();
            QCOMPARE(Controller->Dialog->InstalledList->count(), 1);
            Controller->Dialog->AddButton->click();
            ClickRadio(Controller->Dialog->StartStateGroup, 1);
            ClickRadio(Controller->Dialog->EndStateGroup, 0);
            Controller->Dialog->CloseButton->click();
            Exit();
            // Exit leaves the controller object alive. Deleting it lets the next Start build a new
            // controller, which reads the settings from the file.
            delete Controller;
            Controller = nullptr;

            // Turned off before restart, so the image-on check below proves the start state was
            // applied.
            Bus->Set(1, {"on=no"});
            QVERIFY2(Start().isEmpty(), what.constData()); // no "no switch used" notice
            CheckIcon("image-on", "Lamp");                 // opened, with its start state applied
            Controller->ConfigureEntry->trigger();
            QVERIFY2(Controller->Dialog->InstalledList->count() == 0,
                     what.constData()); // not offered again
            QCOMPARE(Controller->Dialog->UsedList->count(), 1);
            QCOMPARE(Controller->Dialog->UsedList->item(0)->text(),
                     "[" + QString::fromStdString(serial) + "]: Lamp");
            Controller->Dialog->UsedList->setCurrentRow(0);
            QCOMPARE(Controller->Dialog->StartStateGroup->ItemIndex(), 1);
            QCOMPARE(Controller->Dialog->EndStateGroup->ItemIndex(), 0);
            Controller->Dialog->CloseButton->click();
            Exit();
            QVERIFY2(Bus->Get(1, "on") == "no", what.constData()); // and its end state
            cleanup();
        }
    }
};

} // namespace pellora

// QTEST_MAIN builds the application object and runs each private slot, with init and cleanup
// around each one.
QTEST_MAIN(pellora::TrayControllerTest)
#include "tray_controller_test.moc"

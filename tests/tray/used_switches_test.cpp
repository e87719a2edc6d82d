// SPDX-License-Identifier: GPL-3.0-or-later
// The used switches offscreen against the simulated bus: device changes closing and opening
// them, loans, and the menu of switches.
#include "tests/tray/tray_fixture.h"

namespace pellora {

class UsedSwitchesTest : public QObject, protected TrayFixture {
    Q_OBJECT

private slots:
    void init() { TrayFixture::init(); }
    void cleanup() { TrayFixture::cleanup(); }

    void deviceChangesFollowTheSingleSwitch() {
        Bus->AddSwitch({"name=Desk lamp"});
        WriteConfig({"KV000001"}, {{"KV000001", 1}});
        Start();
        QCOMPARE(Bus->Get(1, "on"), "yes");
        CheckIcon("image-on", "Desk lamp");

        Bus->Set(1, {"plugged=no"});
        Controller->OnDeviceChange();
        CheckIcon("image-dis", "Pellora");
        Bus->Requests();
        Click(QSystemTrayIcon::Trigger);
        QVERIFY(RequestNumbers().isEmpty());

        // Plugged in again, switched off meanwhile: the start state is applied again.
        Bus->Set(1, {"on=no"});
        Bus->Plug(1);
        Controller->OnDeviceChange();
        QCOMPARE(Bus->Get(1, "on"), "yes");
        CheckIcon("image-on", "Desk lamp");
        // A device change of another device costs one vendor string and changes nothing.
        Bus->Requests();
        Controller->OnDeviceChange();
        CheckIcon("image-on", "Desk lamp");
        QVERIFY(RequestNumbers().isEmpty());
    }

    // Presence is the bus's word, not a read's: a switch whose requests fail stays held
    // through other devices' events, with neither its end state nor its start state again.
    void aSwitchThatStopsAnsweringIsKeptThroughDeviceChanges() {
        Bus->AddSwitch({"name=Desk lamp"});
        WriteConfig({"KV000001"}, {{"KV000001", 1}}, {{"KV000001", 0}});
        Start();
        QCOMPARE(Bus->Get(1, "on"), "yes");
        Bus->Set(1, {"answer=timeout"});
        Bus->AddSwitch({"serial=KV000002"});
        Bus->Requests();
        for (int event = 0; event < 3; ++event)
            Controller->OnDeviceChange();
        QVERIFY(RequestNumbers().isEmpty());
        CheckIcon("image-on", "Desk lamp");

        Click(QSystemTrayIcon::Trigger); // reads, sets on: the failed requests are not examined
        CheckIcon("image-on", "KV000001");
        Bus->Requests();
        Controller->OnDeviceChange(); // silent now: asked for its state, nothing else
        QCOMPARE(RequestNumbers(), QList<int>{0});
        CheckIcon("image-on", "KV000001");
        QCOMPARE(Bus->Get(1, "on"), "yes");
        QVERIFY(!Bus->Get(1, "holder").empty());

        Bus->Set(1, {"answer=ok"});
        Controller->OnDeviceChange();
        Click(QSystemTrayIcon::Trigger);
        CheckIcon("image-off", "Desk lamp");
        QCOMPARE(Bus->Get(1, "on"), "no");
    }

    // A loan is not the program's end: the switch keeps its state, whatever the end state.
    // Taken back, it gets its start state, as when it is plugged in again.
    void lendingKeepsTheEndStateAndReclaimingAppliesTheStartState() {
        Bus->AddSwitch({"name=Desk lamp"});
        WriteConfig({"KV000001"}, {{"KV000001", 1}}, {{"KV000001", 0}});
        Start();
        QCOMPARE(Bus->Get(1, "on"), "yes");
        QVERIFY(!Bus->Get(1, "holder").empty());

        QVERIFY(Controller->Switches->Lend(0));
        QCOMPARE(Bus->Get(1, "on"), "yes");
        QCOMPARE(Bus->Get(1, "holder"), "");
        CheckIcon("image-dis", "Pellora");
        QVERIFY(!Controller->Switches->Lend(0)); // lent already
        // The borrower turns it off; a device change meanwhile leaves the loan alone.
        Bus->Set(1, {"on=no"});
        Controller->OnDeviceChange();
        QCOMPARE(Bus->Get(1, "holder"), "");
        QCOMPARE(Bus->Get(1, "on"), "no");

        Controller->Switches->Reclaim(0);
        QCOMPARE(Bus->Get(1, "on"), "yes");
        QVERIFY(!Bus->Get(1, "holder").empty());
        CheckIcon("image-on", "Desk lamp");
    }

    void severalSwitchesOpenTheMenuOfSwitches() {
        Bus->AddSwitch({"name=Desk lamp", "on=yes"});
        Bus->AddSwitch({"serial=KV000002", "type=1"});
        Bus->AddSwitch({"serial=KV000003", "name=Fan & heater"});
        Bus->Set(3, {"plugged=no"});
        WriteConfig({"KV000001", "KV000002", "KV000003"});
        Start();
        CheckIcon("image1", "Pellora");

        const auto entries = [this] {
            QStringList shown;
            for (QAction* entry : Controller->SwitchMenu->actions())
                shown << QString("%1 %2 %3")
                             .arg(entry->text(), entry->isEnabled() ? "enabled" : "disabled",
                                  entry->isChecked() ? "checked" : "unchecked");
            return shown;
        };
        // Check marks are read when the menu opens.
        Bus->Set(1, {"on=no"});
        Bus->Set(2, {"on=yes"});
        Click(QSystemTrayIcon::Trigger);
        QVERIFY(Controller->SwitchMenu->isVisible());
        QCOMPARE(entries(), QStringList({"Desk lamp enabled unchecked", "KV000002 enabled checked",
                                         "KV000003 disabled unchecked"}));
        Controller->SwitchMenu->actions().at(1)->trigger();
        QCOMPARE(Bus->Get(2, "on"), "no");
        QCOMPARE(entries().at(1), "KV000002 enabled unchecked");
        Controller->SwitchMenu->hide();
        CheckIcon("image1", "Pellora");

        // The third switch comes; the first goes.
        Bus->Plug(3);
        Bus->Set(3, {"on=yes"});
        Controller->OnDeviceChange();
        QCOMPARE(entries().at(2), "Fan && heater enabled checked");
        Bus->Set(1, {"plugged=no"});
        Controller->OnDeviceChange();
        QCOMPARE(entries().at(0), "Desk lamp disabled unchecked");
        CheckIcon("image1", "Pellora");
    }
};

} // namespace pellora

QTEST_MAIN(pellora::UsedSwitchesTest)
#include "used_switches_test.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
// The main form on the offscreen platform against the simulated bus: the icon's image and
// tip, both menus, device changes, the configuration dialog and the shutdown sequence.
#include "tests/support/refused_save.h"
#include "tests/support/simulated_bus.h"
#include "tray/about_dialog.h"
#include "tray/app_constants.h"
#include "tray/tray_controller.h"
#include "tray/tray_icon.h"
#include "tray/tray_settings.h"
#include "tray/welcome_window.h"
#include "widgets/message_dialog.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <utility>

namespace pellora {

namespace {

// One modal window as AnswerModals found it.
struct ModalSeen {
    QString Caption;
    QString Text;
    bool OwnerHadIcon = false; // the message's owner showed a notification icon meanwhile
};

// Runs an action and ends each modal window it opens, as the user would: a message with the
// button of `answer` (OK by default), any other window by closing it.
QList<ModalSeen> AnswerModals(const std::function<void()>& action, int answer = mrOk) {
    QList<ModalSeen> seen;
    // The 10 ms timer fires inside the modal's own event loop, which is how a blocking action can
    // be answered from here.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr)
            return;
        // Message dialogs record their caption, their first label and whether the owner already
        // had a tray icon, then end with the chosen result.
        if (auto* message = qobject_cast<MessageDialog*>(modal)) {
            QWidget* owner = message->parentWidget();
            seen.append({message->windowTitle(), message->Label1->text(),
                         owner && owner->findChild<QSystemTrayIcon*>() != nullptr});
            message->done(answer);
        } else {
            // Other windows record only their caption, and OwnerHadIcon stays false.
            seen.append({modal->windowTitle(), QString()});
            modal->close();
        }
    });
    poll.start(10);
    // The timer is destroyed on return, so modals opened later are not answered.
    action();
    return seen;
}

// The notice shown when no used switch is set up; both lines end in a newline.
const QString NoSwitchNotice = "No Pellora used by this application!\n"
                               "Please choose configuration to add installed switches.\n";

} // namespace

// init gives each case a fresh bus and configuration folder, and cleanup shuts the form down and
// deletes it.
class MainFormTest : public QObject {
    Q_OBJECT

    std::unique_ptr<SimulatedBus> Bus;
    // Owned by the test and deleted in cleanup.
    TrayController* Form = nullptr;
    QString ConfigFile;

    // A settings file with these used switches and states; info 0 keeps the first-use
    // window away unless a test wants it.
    void WriteConfig(const QStringList& used, const std::map<QString, int>& startup = {},
                     const std::map<QString, int>& terminate = {}, int info = 0) {
        // Writes CRLF lines in Latin-1, with n as the count and entries numbered from 1. For
        // example, WriteConfig({"KV000001"}, {{"KV000001", 1}}) gives info=0, n=1, 1=KV000001,
        // KV000001=1 under [Startup], and an empty [Terminate].
        QString text =
            QString("[Main]\r\ninfo=%1\r\n[Switch]\r\nn=%2\r\n").arg(info).arg(used.size());
        for (int i = 0; i < used.size(); ++i)
            text += QString("%1=%2\r\n").arg(i + 1).arg(used[i]);
        text += "[Startup]\r\n";
        for (const auto& [serial, state] : startup)
            text += QString("%1=%2\r\n").arg(serial).arg(state);
        text += "[Terminate]\r\n";
        for (const auto& [serial, state] : terminate)
            text += QString("%1=%2\r\n").arg(serial).arg(state);
        QFile file(ConfigFile);
        // On failure QVERIFY returns from this void helper, so nothing is written.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toLatin1());
    }

    QString ReadConfig() {
        QFile file(ConfigFile);
        // A missing file reads as an empty string.
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
    }

    // Makes every save fail until released.
    RefusedSave RefuseSaves() { return RefusedSave(QFileInfo(ConfigFile).path().toStdString()); }

    // Starts the form; returns the messages it showed while starting.
    QList<ModalSeen> Start() {
        // Form is set inside the action, so it is valid once the constructor returns, even if
        // modals were answered on the way.
        return AnswerModals([this] { Form = new TrayController(); });
    }

    // Null once the form has removed its icon, which Exit does.
    QSystemTrayIcon* Icon() { return Form->findChild<QSystemTrayIcon*>(); }

    void CheckIcon(const QIcon& image, const QString& tip) {
        QSystemTrayIcon* icon = Icon();
        QVERIFY(icon != nullptr);
        // Compares cache keys, so the icon must share the form's own QIcon data and not just look
        // the same.
        QCOMPARE(icon->icon().cacheKey(), image.cacheKey());
        QCOMPARE(icon->toolTip(), tip);
    }

    void Click(int mouseMessage) {
        // Delivers a tray icon event that carries the mouse message straight to the form.
        TrayIconEvent message(1, mouseMessage);
        QApplication::sendEvent(Form, &message);
    }

    // The request numbers the switches were sent since the last call.
    QList<int> RequestNumbers() {
        QList<int> numbers;
        // Takes the decimal request number from each control request line and skips lines without
        // one. Like Requests, it empties the record.
        static const std::regex request(" request=([0-9]+) ");
        for (const std::string& line : Bus->Requests()) {
            std::smatch match;
            if (std::regex_search(line, match, request))
                numbers.append(std::stoi(match[1]));
        }
        return numbers;
    }

    void Exit() {
        AnswerModals([this] { Form->Exit1Click(); });
    }

    static void ClickRadio(RadioGroup* group, int index) {
        // Clicks the radio button at that position in findChildren order.
        group->findChildren<QRadioButton*>().at(index)->click();
    }

private slots:
    void initTestCase() {
        // The shared dialogs are created once for the whole run.
        FormAbout = new AboutDialog();
        FormInfo = new WelcomeWindow();
    }

    void init() {
        Bus.reset(); // before the next one names itself in the environment
        Bus = std::make_unique<SimulatedBus>();
        const QString config = QString::fromStdString(Bus->Folder) + "/config";
        QVERIFY(QDir().mkpath(config));
        // Each case gets its own configuration folder inside the bus folder, so no saved settings
        // carry over.
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        ConfigFile = config + "/Pellora.ini";
    }

    void cleanup() {
        // Exit runs only while the form still has its icon, so a case that already exited is not
        // shut down again. Modals raised by Exit are answered.
        if (Form != nullptr && Icon() != nullptr)
            Exit();
        delete Form;
        Form = nullptr;
        // The shared first-use window is hidden so that the next case starts with it closed.
        FormInfo->hide();
        Bus.reset();
    }

    // Each case runs its own init and cleanup inside this one function, so every case gets a fresh
    // bus, settings file and form.
    void iconFollowsTheStateTable() {
        const QString longName(32, 'N');
        const struct {
            const char* what;
            std::function<void(SimulatedBus&)> plug;
            QStringList used;
            const char* image; // which image of the form
            QString tip;
        } cases[] = {
            {"one switch on",
             [](SimulatedBus& b) {
                 b.AddSwitch({"name=Desk lamp", "on=yes"});
             },
             {"KV000001"},
             "on",
             "Desk lamp"},
            {"one switch off",
             [](SimulatedBus& b) { b.AddSwitch({"name=Desk lamp"}); },
             {"KV000001"},
             "off",
             "Desk lamp"},
            {"name of 32 characters",
             [&](SimulatedBus& b) { b.AddSwitch({"name=" + longName.toStdString()}); },
             {"KV000001"},
             "off",
             longName},
            {"type without a name",
             [](SimulatedBus& b) { b.AddSwitch({"type=1"}); },
             {"KV000001"},
             "off",
             "KV000001"},
            {"empty name", [](SimulatedBus& b) { b.AddSwitch(); }, {"KV000001"}, "off", "KV000001"},
            {"one switch not connected", [](SimulatedBus&) {}, {"KV000001"}, "dis", AppName},
            {"bad firmware",
             [](SimulatedBus& b) { b.AddSwitch({"firmware=2.0.0"}); },
             {"KV000001"},
             "dis",
             AppName},
            {"several switches",
             [](SimulatedBus& b) {
                 b.AddSwitch({"on=yes"});
                 b.AddSwitch({"serial=KV000002"});
             },
             {"KV000001", "KV000002"},
             "neutral",
             AppName},
            {"several, none connected",
             [](SimulatedBus&) {},
             {"KV000001", "KV000002"},
             "neutral",
             AppName},
        };
        // Where no device is added, the used serial is missing from the bus. A single missing or
        // unusable switch gives the disconnected icon with the application name as tip; two
        // switches always give the neutral one.
        for (const auto& c : cases) {
            init();
            c.plug(*Bus);
            WriteConfig(c.used);
            // Every case has a used switch, so starting must show no message.
            QVERIFY2(Start().isEmpty(), c.what);
            // The images are looked up by key because the form's icons exist only after Start.
            const std::map<QString, QIcon> images = {{"on", Form->ImageOn},
                                                     {"off", Form->ImageOff},
                                                     {"dis", Form->ImageDis},
                                                     {"neutral", Form->Image1}};
            QVERIFY2(Icon() != nullptr, c.what);
            QVERIFY2(Icon()->icon().cacheKey() == images.at(c.image).cacheKey(), c.what);
            QVERIFY2(Icon()->toolTip() == c.tip, c.what);
            cleanup();
        }
    }

    // The switch is connected and installed but not used, so the notice comes before the icon
    // exists. The icon then shows disconnected with an empty tip.
    void noUsedSwitchGivesTheNoticeThenTheDisconnectedIcon() {
        Bus->AddSwitch();
        Bus->Install("KV000001");
        const QList<ModalSeen> seen = Start();
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].Caption, AppName);
        QCOMPARE(seen[0].Text, NoSwitchNotice);
        QVERIFY(!seen[0].OwnerHadIcon); // the icon comes only after the notice
        CheckIcon(Form->ImageDis, "");
        // The form takes this default geometry when the settings name no position.
        QCOMPARE(Form->pos(), QPoint(10, 10));
        QCOMPARE(Form->size(), QSize(505, 348));
        QCOMPARE(Form->windowTitle(), "Configure Pelloras");
        // BuildDialog is called so that the status bar exists before its message is read, and the
        // form stays hidden.
        Form->BuildDialog();
        QCOMPARE(Form->StatusBar1->currentMessage(), AppCopyright);
        QVERIFY(!Form->isVisible());

        // A left click does nothing; a right click opens Configure, About, Exit.
        Click(WM_LBUTTONDOWN);
        QVERIFY(!Form->PopupMenuLeft->isVisible());
        // A left click with no used switch sends nothing to the bus.
        QVERIFY(RequestNumbers().isEmpty());
        Click(WM_RBUTTONDOWN);
        QVERIFY(Form->PopupMenuRight->isVisible());
        QStringList captions;
        for (QAction* item : Form->PopupMenuRight->actions())
            captions << (item->isSeparator() ? "-" : item->text());
        QCOMPARE(captions, QStringList({"&Configure...", "&About...", "-", "E&xit"}));
        // Closed by hand so that the next steps run without an open menu.
        Form->PopupMenuRight->hide();

        // About is modal; closing the dialog with no used switch repeats the notice.
        QCOMPARE(AnswerModals([this] { Form->About1->trigger(); }).size(), 1);
        // Configure shows the form itself.
        Form->Configure1->trigger();
        QVERIFY(Form->isVisible());
        const QList<ModalSeen> closing = AnswerModals([this] { Form->BitBtnClose->click(); });
        QCOMPARE(closing.size(), 1);
        QCOMPARE(closing[0].Text, NoSwitchNotice);
        QVERIFY(!Form->isVisible());
        // Repeating the notice does not add a second tray icon.
        QCOMPARE(Form->findChildren<QSystemTrayIcon*>().size(), 1);
        CheckIcon(Form->ImageDis, "");
    }

    void leftClickSwitchesTheSingleSwitch() {
        Bus->AddSwitch({"name=Desk lamp"});
        WriteConfig({"KV000001"});
        Start();
        // Empties the record so that only the click's requests are counted.
        Bus->Requests();
        Click(WM_LBUTTONDOWN);
        QCOMPARE(Bus->Get(1, "on"), "yes");
        CheckIcon(Form->ImageOn, "Desk lamp");
        // Read, set the opposite, type and name for the tip: the state is not read back.
        QCOMPARE(RequestNumbers(), QList<int>({0, 1, 5, 6}));
        // A second click switches back, again without reading the new state.
        Click(WM_LBUTTONDOWN);
        QCOMPARE(Bus->Get(1, "on"), "no");
        CheckIcon(Form->ImageOff, "Desk lamp");

        // Other mouse messages change nothing.
        Bus->Requests();
        for (int message : {WM_LBUTTONDBLCLK, WM_MBUTTONDOWN, 0x0200})
            Click(message);
        QVERIFY(RequestNumbers().isEmpty());
        QVERIFY(!Form->PopupMenuLeft->isVisible());
    }

    void deviceChangesFollowTheSingleSwitch() {
        Bus->AddSwitch({"name=Desk lamp"});
        // Start state 1 switches the lamp on as the form starts.
        WriteConfig({"KV000001"}, {{"KV000001", 1}});
        Start();
        QCOMPARE(Bus->Get(1, "on"), "yes");
        CheckIcon(Form->ImageOn, "Desk lamp");

        Bus->Set(1, {"plugged=no"});
        // Called directly, as the form would be on a device notification. The unplugged switch
        // gives the disconnected icon.
        Form->WMDeviceChange();
        CheckIcon(Form->ImageDis, AppName);
        Bus->Requests();
        Click(WM_LBUTTONDOWN);
        // A left click while the only switch is gone sends nothing.
        QVERIFY(RequestNumbers().isEmpty());

        // Plugged in again, switched off meanwhile: the start state is applied again.
        Bus->Set(1, {"on=no"});
        Bus->Plug(1);
        Form->WMDeviceChange();
        // Reconnecting applies the start state again, so the device is back on.
        QCOMPARE(Bus->Get(1, "on"), "yes");
        CheckIcon(Form->ImageOn, "Desk lamp");
        // A device change of another device costs one vendor string and changes nothing.
        Bus->Requests();
        Form->WMDeviceChange();
        CheckIcon(Form->ImageOn, "Desk lamp");
        QVERIFY(RequestNumbers().isEmpty());
    }

    // The timed-out switch keeps the state the form set, with its serial as the tip because the
    // name read failed. The next device change finds it silent and closes it, and one after
    // answer=ok opens it again and reads it as off.
    void aSwitchThatStopsAnsweringIsClosedAtTheNextDeviceChange() {
        Bus->AddSwitch({"name=Desk lamp"});
        WriteConfig({"KV000001"});
        Start();
        Bus->Set(1, {"answer=timeout"});
        Click(WM_LBUTTONDOWN); // reads off, sets on: the failed requests are not examined
        CheckIcon(Form->ImageOn, "KV000001");
        Form->WMDeviceChange();
        CheckIcon(Form->ImageDis, AppName);
        Bus->Set(1, {"answer=ok"});
        Form->WMDeviceChange();
        CheckIcon(Form->ImageOff, "Desk lamp");
    }

    // Three used switches, the third unplugged: the icon stays neutral with the application name
    // as tip.
    void severalSwitchesOpenTheMenuOfSwitches() {
        Bus->AddSwitch({"name=Desk lamp", "on=yes"});
        Bus->AddSwitch({"serial=KV000002", "type=1"});
        Bus->AddSwitch({"serial=KV000003", "name=Fan & heater"});
        Bus->Set(3, {"plugged=no"});
        WriteConfig({"KV000001", "KV000002", "KV000003"});
        Start();
        CheckIcon(Form->Image1, AppName);

        // One line per menu entry: its text, then enabled or disabled, then checked or unchecked.
        const auto entries = [this] {
            QStringList shown;
            for (QAction* entry : Form->PopupMenuLeft->actions())
                shown << QString("%1 %2 %3")
                             .arg(entry->text(), entry->isEnabled() ? "enabled" : "disabled",
                                  entry->isChecked() ? "checked" : "unchecked");
            return shown;
        };
        // Check marks are read when the menu opens.
        Bus->Set(1, {"on=no"});
        Bus->Set(2, {"on=yes"});
        Click(WM_LBUTTONDOWN);
        QVERIFY(Form->PopupMenuLeft->isVisible());
        // Entries follow the used list. The named switch shows its name, the unnamed one its
        // serial, and the unplugged one is disabled.
        QCOMPARE(entries(), QStringList({"Desk lamp enabled unchecked", "KV000002 enabled checked",
                                         "KV000003 disabled unchecked"}));
        // Triggering an entry toggles that switch and updates its check mark.
        Form->PopupMenuLeft->actions().at(1)->trigger();
        QCOMPARE(Bus->Get(2, "on"), "no");
        QCOMPARE(entries().at(1), "KV000002 enabled unchecked");
        Form->PopupMenuLeft->hide();
        CheckIcon(Form->Image1, AppName);

        // The third switch comes; the first goes.
        Bus->Plug(3);
        Bus->Set(3, {"on=yes"});
        Form->WMDeviceChange();
        // The && is Qt's menu escape for the single ampersand in "Fan & heater".
        QCOMPARE(entries().at(2), "Fan && heater enabled checked");
        Bus->Set(1, {"plugged=no"});
        Form->WMDeviceChange();
        // A switch that goes away stays in the menu, disabled.
        QCOMPARE(entries().at(0), "Desk lamp disabled unchecked");
        CheckIcon(Form->Image1, AppName);
    }

    // KV000004 is installed and used but not on the bus. KV000002 and KV000003 are installed,
    // connected and unused, so they are the ones offered.
    void dialogListsAndProperties() {
        Bus->AddSwitch({"name=Desk lamp"});
        Bus->AddSwitch({"serial=KV000002", "type=1", "firmware=1.4.9"});
        Bus->AddSwitch({"serial=KV000003", "firmware=1.10.300"});
        for (const char* serial : {"KV000001", "KV000002", "KV000003", "KV000004"})
            Bus->Install(serial);
        WriteConfig({"KV000001", "KV000004"}, {{"KV000001", 1}}, {{"KV000001", 0}});
        Start();
        Form->Configure1->trigger();
        QVERIFY(Form->isVisible());

        const auto items = [](QListWidget* list) {
            QStringList texts;
            for (int i = 0; i < list->count(); ++i)
                texts << list->item(i)->text();
            return texts;
        };
        const auto properties = [this] {
            return QStringList({Form->LabelSN->text(), Form->LabelVendor->text(),
                                Form->LabelProduct->text(), Form->LabelSerialNumber->text(),
                                Form->LabelFirmware->text(), Form->LabelType->text(),
                                Form->LabelName->text()});
        };
        // Seven properties, all unknown until a used switch is selected.
        const QStringList unknown(7, "(unknown)");
        // Used entries read "[serial]: name", and an empty name leaves the line ending after the
        // blank.
        QCOMPARE(items(Form->ListBoxUsed), QStringList({"[KV000001]: Desk lamp", "[KV000004]: "}));
        QCOMPARE(items(Form->ListBoxAvail), QStringList({"KV000002", "KV000003"}));
        // The first offered switch starts selected.
        QCOMPARE(Form->ListBoxAvail->selectedItems().first()->text(), "KV000002");
        QCOMPARE(properties(), unknown);
        QVERIFY(!Form->BitBtnEdit->isVisible());

        Form->ListBoxUsed->setCurrentRow(0);
        QCOMPARE(properties(), QStringList({"KV000001", "Pellora", "Pellora Switch", "KV000001",
                                            "01.02.0003", "02h", "Desk lamp"}));
        QVERIFY(Form->BitBtnEdit->isVisible());
        // The radio indexes follow the stored states: start 1 and end 0.
        QCOMPARE(Form->RadioGroupStartup->ItemIndex(), 1);
        QCOMPARE(Form->RadioGroupTerminate->ItemIndex(), 0);
        Form->ListBoxUsed->setCurrentRow(1);
        QCOMPARE(properties(), unknown);
        // A used switch that is not connected shows no start state, index -1.
        QCOMPARE(Form->RadioGroupStartup->ItemIndex(), -1);

        // Adding a type 1 switch: "unchanged" for both states and no name.
        Form->BitBtnAdd->click();
        QCOMPARE(items(Form->ListBoxUsed).last(), "[KV000002]: ");
        QCOMPARE(items(Form->ListBoxAvail), QStringList({"KV000003"}));
        QCOMPARE(Form->ListBoxUsed->selectedItems().first()->text(), "[KV000002]: ");
        // For this type 1 switch, 1.4.9 shows as only two groups and the name is not supported.
        QCOMPARE(properties(), QStringList({"KV000002", "Pellora", "Pellora Switch", "KV000002",
                                            "01.04", "01h", "(not supported)"}));
        QVERIFY(!Form->BitBtnEdit->isVisible());
        QCOMPARE(Form->RadioGroupStartup->ItemIndex(), 2);
        QCOMPARE(Form->RadioGroupTerminate->ItemIndex(), 2);
        // The added switch also gets a menu entry, making three with KV000001 and KV000004.
        QCOMPARE(Form->PopupMenuLeft->actions().size(), 3);

        // Adding the last installed switch empties the list; firmware in hexadecimal.
        Form->BitBtnAdd->click();
        QCOMPARE(Form->ListBoxAvail->count(), 0);
        // 1.10.300 becomes 01.0A.012C: each part in hex, the first two as two digits and the last
        // as four.
        QCOMPARE(Form->LabelFirmware->text(), "01.0A.012C");
        QVERIFY(Form->BitBtnEdit->isVisible());
        Form->BitBtnAdd->click(); // nothing left to add
        // Still four: KV000001, KV000004, KV000002 and KV000003.
        QCOMPARE(Form->ListBoxUsed->count(), 4);

        Form->BitBtnClose->click();
        CheckIcon(Form->Image1, AppName);
    }

    // Removing a used switch applies its end state at once and offers it again. KV000002 has no
    // stored end state.
    void removingAppliesTheEndStateAndGivesTheSwitchBack() {
        Bus->AddSwitch({"on=yes"});
        Bus->AddSwitch({"serial=KV000002", "on=yes"});
        Bus->Install("KV000009");
        WriteConfig({"KV000001", "KV000002"}, {}, {{"KV000001", 0}});
        Start();
        Form->Configure1->trigger();
        Form->ListBoxUsed->setCurrentRow(1);
        Form->BitBtnRemove->click(); // end state "unchanged": stays on
        QCOMPARE(Bus->Get(2, "on"), "yes");
        // The selection moves to the remaining used switch, and the removed one becomes the
        // selection of the offered list.
        QCOMPARE(Form->ListBoxUsed->selectedItems().first()->text(), "[KV000001]: ");
        QCOMPARE(Form->ListBoxAvail->selectedItems().first()->text(), "KV000002");

        // The last used switch, with end state "off": switched off at once.
        Form->BitBtnRemove->click();
        QCOMPARE(Bus->Get(1, "on"), "no");
        QCOMPARE(Form->ListBoxUsed->count(), 0);
        // Three offered: the installed KV000009 and both removed switches.
        QCOMPARE(Form->ListBoxAvail->count(), 3);
        QCOMPARE(Form->ListBoxAvail->selectedItems().first()->text(), "KV000001");
        QCOMPARE(Form->LabelSN->text(), "(unknown)");
        QVERIFY(Form->PopupMenuLeft->isEmpty());
        Form->BitBtnRemove->click(); // nothing selected
        QCOMPARE(Form->ListBoxAvail->count(), 3);

        // With no used switch left, closing the dialog repeats the notice, and the icon turns
        // disconnected with an empty tip.
        const QList<ModalSeen> closing = AnswerModals([this] { Form->BitBtnClose->click(); });
        QCOMPARE(closing.size(), 1);
        CheckIcon(Form->ImageDis, "");
        Exit();
        // The saved file keeps the section, with a count of zero.
        QVERIFY(ReadConfig().contains("[Switch]\r\nn=0\r\n"));
    }

    void renamingWritesTheNameIntoTheSwitch() {
        Bus->AddSwitch({"name=Desk lamp"});
        Bus->AddSwitch({"serial=KV000002"});
        WriteConfig({"KV000001", "KV000002"});
        Start();
        Form->Configure1->trigger();
        Form->ListBoxUsed->setCurrentRow(0);
        Form->BitBtnEdit->click();
        // Edit shows the name editor in place of the Edit button.
        QVERIFY(Form->Panel3->isVisible());
        QVERIFY(!Form->BitBtnEdit->isVisible());
        QCOMPARE(Form->Panel3->geometry(), QRect(98, 258, 405, 29));
        QCOMPARE(Form->Edit1->text(), "Desk lamp");

        // Esc leaves the name as it was; Enter writes it.
        QTest::keyClick(Form->Edit1, Qt::Key_Escape);
        QVERIFY(!Form->Panel3->isVisible());
        QVERIFY(Form->BitBtnEdit->isVisible());
        QCOMPARE(Bus->Get(1, "name"), "Desk lamp");
        const QString caf = QString::fromUtf8("Caf\u00e9 light");
        Form->BitBtnEdit->click();
        Form->Edit1->setText(caf);
        Bus->Requests();
        QTest::keyClick(Form->Edit1, Qt::Key_Return);
        QVERIFY(!Form->Panel3->isVisible());
        // The name is written and read back once for the label, the list and the menu.
        QCOMPARE(RequestNumbers(), QList<int>({7, 5, 6}));
        QCOMPARE(Bus->Get(1, "name"), "Caf\xe9 light"); // Windows-1252 in the device
        QCOMPARE(Form->LabelName->text(), caf);
        QCOMPARE(Form->ListBoxUsed->item(0)->text(), "[KV000001]: " + caf);
        QCOMPARE(Form->PopupMenuLeft->actions().at(0)->text(), caf);

        // An empty name: the line ends after the blank, the menu shows the serial number.
        Form->BitBtnEdit->click();
        Form->Edit1->clear();
        // OK writes the empty name just as Enter would.
        Form->BitBtnOk->click();
        QCOMPARE(Bus->Get(1, "name"), "");
        QCOMPARE(Form->ListBoxUsed->item(0)->text(), "[KV000001]: ");
        QCOMPARE(Form->PopupMenuLeft->actions().at(0)->text(), "KV000001");

        // At most 32 characters reach the switch.
        Form->BitBtnEdit->click();
        // Forty characters are typed, and only 32 of them reach the device.
        QTest::keyClicks(Form->Edit1, QString(40, 'x'));
        Form->BitBtnOk->click();
        QCOMPARE(Bus->Get(1, "name"), std::string(32, 'x'));

        // A device change that refills the lists closes the editor with the selection it
        // belonged to; OK, had it stayed, writes nothing.
        Form->BitBtnEdit->click();
        Form->Edit1->setText("lost");
        Bus->Set(2, {"plugged=no"});
        Form->WMDeviceChange();
        // Refilling the lists drops the selection, and the editor goes with it.
        QCOMPARE(Form->ListBoxUsed->selectedItems().size(), 0);
        QVERIFY(!Form->Panel3->isVisible());
        // OK on the hidden editor writes nothing.
        Form->BitBtnOk->click();
        QCOMPARE(Bus->Get(1, "name"), std::string(32, 'x'));
        QVERIFY(!Form->Panel3->isVisible());
    }

    // KV000002 starts off with state 0, and KV000005 is used but not on the bus. KV000003 is
    // connected and installed but unused, so it is the only switch offered.
    void exitStoresStatesAppliesEndStatesAndSaves() {
        Bus->AddSwitch({"on=yes"});
        Bus->AddSwitch({"serial=KV000002"});
        Bus->AddSwitch({"serial=KV000003", "on=yes"});
        Bus->Install("KV000003");
        WriteConfig({"KV000001", "KV000002", "KV000005"}, {{"KV000002", 0}},
                    {{"KV000001", 0}, {"KV000002", 1}, {"KV000005", 0}});
        Start();
        Form->Configure1->trigger();
        Form->BitBtnAdd->click(); // KV000003: unchanged at both ends, until changed here
        ClickRadio(Form->RadioGroupStartup, 1);
        ClickRadio(Form->RadioGroupTerminate, 0);
        Form->ListBoxUsed->setCurrentRow(2); // KV000005 is not connected: a click still counts
        QCOMPARE(Form->RadioGroupStartup->ItemIndex(), -1);
        ClickRadio(Form->RadioGroupStartup, 1);
        Form->BitBtnClose->click();
        // Moves the form so that the saved x and y can be checked.
        Form->move(120, 80);

        // Empties the record so that only Exit's requests remain.
        Bus->Traffic();
        Exit();
        QVERIFY(Icon() == nullptr);
        // End state 0 turned KV000001 off and 1 turned KV000002 on. KV000003 got 0 in the dialog.
        QCOMPARE(Bus->Get(1, "on"), "no");
        QCOMPARE(Bus->Get(2, "on"), "yes");
        QCOMPARE(Bus->Get(3, "on"), "no");
        // End states in list order: 1 off, 2 on, 3 off.
        QStringList setStates;
        // Keeps the device part of each set-state request, request 1, which gives the order of the
        // end-state writes.
        for (const std::string& line : Bus->Requests())
            if (line.find(" request=1 ") != std::string::npos)
                setStates << QString::fromStdString(line.substr(0, line.find(" type")));
        QCOMPARE(setStates, QStringList({"usb_control_msg dev=1", "usb_control_msg dev=2",
                                         "usb_control_msg dev=3"}));

        // A menu entry chosen late (a tray host's menu) finds no connection and does nothing.
        Bus->Traffic();
        Form->PopupMenuLeft->actions().at(0)->trigger();
        QVERIFY(Bus->Traffic().empty());

        // KV000003 is stored last in the used list, with start 1 and end 0 from the dialog.
        // KV000005 keeps end 0 and gets start 1 from its click.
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
        Exit();
        QVERIFY(!QFile::exists(ConfigFile));
        QVERIFY(Bus->Traffic().empty());
    }

    // KV000007 is installed only after start, and opening the dialog still offers it.
    void dialogOffersSwitchesPluggedInMeanwhile() {
        Bus->AddSwitch();
        WriteConfig({"KV000001"});
        Start();
        Bus->Install("KV000007");
        Form->Configure1->trigger();
        QCOMPARE(Form->ListBoxAvail->count(), 1);
        QCOMPARE(Form->ListBoxAvail->item(0)->text(), "KV000007");

        // While the dialog is shown, each device change reads the list again: a recorded
        // switch, and a fresh one without a serial number under its made-up name.
        Bus->Install("KV000008");
        // A sysfs entry on port 2-1 with the default vendor and product but no serial attribute.
        Bus->ShowInSysfs("2-1", "");
        Form->WMDeviceChange();
        QStringList offered;
        for (int i = 0; i < Form->ListBoxAvail->count(); ++i)
            offered << Form->ListBoxAvail->item(i)->text();
        // The device without a serial is offered as "usb/" plus its port, after the installed
        // records.
        QCOMPARE(offered, QStringList({"KV000007", "KV000008", "usb/2-1"}));
        Form->BitBtnClose->click();
    }

    void listClicksRunOnTheSelectedItemToo() {
        Bus->AddSwitch({"name=Desk lamp"});
        Bus->Install("KV000009");
        WriteConfig({"KV000001"});
        Start();
        Form->Configure1->trigger();
        // Clicks the centre of the row in the list's viewport, as a mouse would.
        const auto clickRow = [](QListWidget* list, int row) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualItemRect(list->item(row)).center());
        };
        // A press that selects a used switch shows its properties once.
        Bus->Requests();
        clickRow(Form->ListBoxUsed, 0);
        QCOMPARE(RequestNumbers().count(4), 1); // the firmware version, read once
        QCOMPARE(Form->LabelName->text(), "Desk lamp");

        // In each list, a click on the current row closes the name editor and keeps the selection.
        for (QListWidget* list : {Form->ListBoxUsed, Form->ListBoxAvail}) {
            Form->ListBoxUsed->setCurrentRow(0);
            Form->BitBtnEdit->click();
            QVERIFY(Form->Panel3->isVisible());
            const int row = list->currentRow();
            clickRow(list, row);
            QCOMPARE(list->currentRow(), row);
            QVERIFY2(!Form->Panel3->isVisible(), qPrintable(list->objectName()));
        }
        // A click on the selected used switch reads its properties again.
        Form->ListBoxUsed->setCurrentRow(0);
        Bus->Set(1, {"name=Porch"});
        // The new name can come only from reading the device again, since no device change was
        // sent.
        clickRow(Form->ListBoxUsed, 0);
        QCOMPARE(Form->LabelName->text(), "Porch");
        Form->BitBtnClose->click();
    }

    // A saved position is kept while part of the window lies on the primary screen's available
    // area. Otherwise the form moves to that area's top-left corner.
    void savedPositionsOffEveryScreenOpenOnThePrimaryScreen() {
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        const struct {
            QPoint saved;
            QPoint shown;
        } cases[] = {
            {{10, 10}, {10, 10}},
            {{-100, 50}, {-100, 50}}, // partly on the screen
            {screen.bottomRight() + QPoint(1, 1), screen.topLeft()},
            {{-3000, 10}, screen.topLeft()},
            {{10, -3000}, screen.topLeft()},
        };
        for (const auto& c : cases) {
            init();
            Bus->AddSwitch();
            QFile file(ConfigFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // A settings file with a position and one used switch, but no start or end sections.
            file.write(
                QString("[Main]\r\ninfo=0\r\nx=%1\r\ny=%2\r\n[Switch]\r\nn=1\r\n1=KV000001\r\n")
                    .arg(c.saved.x())
                    .arg(c.saved.y())
                    .toLatin1());
            file.close();
            Start();
            QCOMPARE(Form->pos(), c.shown);
            cleanup();
        }
    }

    // The message is answered with Enter. The first round lifts the refusal, so the retry succeeds
    // and only one message appears.
    void aRefusedSaveIsReportedAndCanBeRetried() {
        Bus->AddSwitch();
        WriteConfig({"KV000001"}, {{"KV000001", 1}});
        Start();
        // From here every save fails until Release.
        RefusedSave refused = RefuseSaves();

        QList<ModalSeen> seen;
        int round = 0;
        bool retryIsDefault = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            auto* message = qobject_cast<MessageDialog*>(QApplication::activeModalWidget());
            if (message == nullptr)
                return;
            seen.append({message->windowTitle(), message->Label1->text()});
            if (++round == 1) // the user makes room for the file, then retries
                refused.Release();
            // Enter takes Retry: it is the default button and has the focus.
            retryIsDefault =
                message->BitBtnRetry->isDefault() && message->focusWidget() == message->BitBtnRetry;
            // Enter goes to the focused button, so this tests the keyboard default.
            QTest::keyClick(message->focusWidget(), Qt::Key_Return);
        });
        poll.start(10);
        Form->Exit1Click();
        poll.stop();
        QVERIFY(retryIsDefault);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].Caption, AppName);
        QVERIFY2(seen[0].Text.contains(ConfigFile), qPrintable(seen[0].Text));
        // KV000001 had no end state and is saved with 2.
        QVERIFY(ReadConfig().contains("x=10\r\n"));
        QVERIFY(ReadConfig().contains("[Terminate]\r\nKV000001=2\r\n"));
    }

    // The save is cancelled at its only message.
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
                message->done(mrCancel);
            }
        });
        poll.start(10);
        Form->Exit1Click();
        poll.stop();
        QCOMPARE(shown, 1);
        // Once the folder is back, nothing of the cancelled save may reach the file, not even
        // when the next store takes the place of the old one.
        refused.Release();
        // The store is loaded again after the release, and the file must still hold the bytes
        // written before start.
        LoadConfiguration();
        QCOMPARE(ReadConfig(), before);
    }

    // info=1 asks for the first-use window. A 1000 ms timer shows it after start and is no longer
    // active once it has.
    void firstUseWindowOpensOnceAfterStart() {
        Bus->AddSwitch();
        WriteConfig({"KV000001"}, {}, {}, 1);
        Start();
        QVERIFY(Form->TimerInfo->isActive());
        QCOMPARE(Form->TimerInfo->interval(), 1000);
        QVERIFY(!FormInfo->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(FormInfo->isVisible(), 5000);
        QVERIFY(!Form->TimerInfo->isActive());
        cleanup();

        // With info=0 the timer never starts.
        init();
        Bus->AddSwitch();
        WriteConfig({"KV000001"});
        Start();
        QVERIFY(!Form->TimerInfo->isActive());
    }

    // A start with nothing to tell builds only the icon's menus; each window is built when it
    // is first shown, and once.
    void windowsAreBuiltWhenFirstShown() {
        // The shared dialogs are set to null for this test. At its end, whatever the form built is
        // deleted and the originals come back.
        const auto restore = qScopeGuard(
            [about = std::exchange(FormAbout, nullptr), info = std::exchange(FormInfo, nullptr)] {
                delete FormAbout;
                delete FormInfo;
                FormAbout = about;
                FormInfo = info;
            });
        Bus->AddSwitch();
        WriteConfig({"KV000001"}, {}, {}, 1);
        Start();
        QVERIFY(Form->ListBoxUsed == nullptr);
        QVERIFY(Form->NoticeDialog == nullptr);
        // No label exists yet, since the configuration dialog is built on first show.
        QCOMPARE(Form->findChildren<QLabel*>().size(), 0);
        QVERIFY(FormAbout == nullptr);
        QVERIFY(FormInfo == nullptr);
        QCOMPARE(Form->pos(), QPoint(10, 10));
        QCOMPARE(Form->size(), QSize(505, 348));

        // The timer builds the first-use window when it fires.
        QTRY_VERIFY_WITH_TIMEOUT(FormInfo != nullptr && FormInfo->isVisible(), 5000);
        // About is built on its first trigger and reused on the second.
        QCOMPARE(AnswerModals([this] { Form->About1->trigger(); }).size(), 1);
        AboutDialog* const built = FormAbout;
        QVERIFY(built != nullptr);
        AnswerModals([this] { Form->About1->trigger(); });
        QCOMPARE(FormAbout, built);

        Form->Configure1->trigger();
        // The status bar sits at the bottom of the 348-pixel form: 348 - 19 = 329.
        QCOMPARE(Form->StatusBar1->geometry(), QRect(0, 329, 505, 19));
        QLabel* const label = Form->LabelSN;
        Form->BitBtnClose->click();
        Form->Configure1->trigger();
        // Showing the dialog again keeps the same widgets and the same form size.
        QCOMPARE(Form->LabelSN, label);
        QCOMPARE(Form->size(), QSize(505, 348));
        Form->BitBtnClose->click();
    }

    // Walks the focus chain from the Close button and keeps only the expected widgets until as
    // many are found as expected. The radio buttons follow their groups in findChildren order.
    void tabOrderOfTheDialog() {
        Bus->AddSwitch();
        WriteConfig({"KV000001"});
        Start();
        Form->BuildDialog();
        QList<QWidget*> expected = {Form->BitBtnClose, Form->ListBoxAvail, Form->ListBoxUsed,
                                    Form->BitBtnAdd,   Form->BitBtnRemove, Form->BitBtnEdit};
        expected += Form->RadioGroupStartup->findChildren<QWidget*>();
        expected += Form->RadioGroupTerminate->findChildren<QWidget*>();
        expected += {Form->Edit1, Form->BitBtnOk, Form->BitBtnCancel, Form->BitBtnAbout};
        QList<QWidget*> chain;
        for (QWidget* w = Form->BitBtnClose; chain.size() < expected.size();
             w = w->nextInFocusChain())
            if (expected.contains(w))
                chain << w;
        QCOMPARE(chain, expected);
        // Close has the focus after BuildDialog.
        QCOMPARE(Form->focusWidget(), Form->BitBtnClose);
    }

    // Serials with blanks at either end, inner blanks or quotes must come back unchanged from the
    // settings file and match the device again.
    void serialNumbersWithBlanksOrQuotesSurviveExitAndRestart() {
        for (const std::string serial : {"AB12    ", "  AB12", "A B", "'AB'", "\"AB\""}) {
            const QByteArray what = QByteArray::fromStdString("\"" + serial + "\"");
            init();
            Bus->AddSwitch({"serial=" + serial, "name=Lamp"});
            Bus->Install(serial);
            // There is no settings file yet, so the switch starts unused and Start answers the
            // notice.
            Start();
            Form->Configure1->trigger();
            QCOMPARE(Form->ListBoxAvail->count(), 1);
            Form->BitBtnAdd->click();
            ClickRadio(Form->RadioGroupStartup, 1);
            ClickRadio(Form->RadioGroupTerminate, 0);
            Form->BitBtnClose->click();
            Exit();
            // The form is deleted so that the second Start reads the file the first one saved.
            delete Form;
            Form = nullptr;

            // Switched off so that the start state, applied again, shows as on.
            Bus->Set(1, {"on=no"});
            QVERIFY2(Start().isEmpty(), what.constData()); // no "no switch used" notice
            CheckIcon(Form->ImageOn, "Lamp");              // opened, with its start state applied
            Form->Configure1->trigger();
            QVERIFY2(Form->ListBoxAvail->count() == 0, what.constData()); // not offered again
            QCOMPARE(Form->ListBoxUsed->count(), 1);
            QCOMPARE(Form->ListBoxUsed->item(0)->text(),
                     "[" + QString::fromStdString(serial) + "]: Lamp");
            Form->ListBoxUsed->setCurrentRow(0);
            QCOMPARE(Form->RadioGroupStartup->ItemIndex(), 1);
            QCOMPARE(Form->RadioGroupTerminate->ItemIndex(), 0);
            Form->BitBtnClose->click();
            Exit();
            QVERIFY2(Bus->Get(1, "on") == "no", what.constData()); // and its end state
            cleanup();
        }
    }

    // Serials with an equals sign, a leading semicolon, or a bracket after blanks are refused when
    // added. The message names the serial and the settings file.
    void serialNumbersThatCannotBeKeysAreRefusedWithAReason() {
        for (const std::string serial : {"a=b", ";ab", "  [ab"}) {
            const QString shown = QString::fromStdString(serial);
            init();
            Bus->AddSwitch({"serial=" + serial});
            Bus->Install(serial);
            Start();
            Form->Configure1->trigger();
            Bus->Traffic();
            // Add shows the refusal as its only modal window.
            const QList<ModalSeen> seen = AnswerModals([this] { Form->BitBtnAdd->click(); });
            QCOMPARE(seen.size(), 1);
            QCOMPARE(seen[0].Caption, AppName);
            QVERIFY2(seen[0].Text.contains(shown) && seen[0].Text.contains("settings file"),
                     qPrintable(seen[0].Text));
            QCOMPARE(Form->ListBoxUsed->count(), 0);
            QCOMPARE(Form->ListBoxAvail->count(), 1);
            QVERIFY(Form->PopupMenuLeft->isEmpty());
            QVERIFY(Bus->Traffic().empty()); // the switch was not opened
            // With no used switch, closing shows the notice, which AnswerModals answers.
            AnswerModals([this] { Form->BitBtnClose->click(); });
            Exit();
            QVERIFY2(ReadConfig().contains("[Switch]\r\nn=0\r\n"), qPrintable(ReadConfig()));
            // The trimmed serial must not appear anywhere in the saved file.
            QVERIFY2(!ReadConfig().contains(shown.trimmed()), qPrintable(ReadConfig()));
            cleanup();
        }
    }
};

} // namespace pellora

QTEST_MAIN(pellora::MainFormTest)
#include "main_form_test.moc"

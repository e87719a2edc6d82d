// SPDX-License-Identifier: GPL-3.0-or-later
// The serializer window's handlers and states, driven by clicks on the offscreen platform
// against the simulated bus, with the requests checked byte for byte in the bus's record.
#include "serializer/serializer_window.h"
#include "tests/support/refused_save.h"
#include "tests/support/simulated_bus.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <dlfcn.h>
#include <usb.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pellora {

namespace {

// The 32 bytes of a name request: the name, then zero bytes.
std::string NameRequest(int device, const std::string& name) {
    // Request 7 carries a fixed 32-byte field; "Pellora" (7 bytes) is followed by 25 zero bytes.
    // Callers pass names of at most 32 bytes.
    return RequestOut(device, 7, name + std::string(32 - name.size(), '\0'));
}

// Shown stays false when no modal box appeared while the action ran.
struct MessageBoxSeen {
    bool Shown = false;
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
};

// Runs an action and answers the modal message box it shows, as the operator would.
MessageBoxSeen AnswerMessageBox(const std::function<void()>& action) {
    // The timer can only fire from an event loop, such as the one a modal box runs while the
    // action waits on it. Every 10 ms it looks for an active modal box, records it and accepts it.
    MessageBoxSeen seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // If the action shows several boxes, seen keeps the last one.
            seen = {true, box->windowTitle(), box->text(), box->icon()};
            box->accept();
        }
    });
    // The timer is destroyed when this function returns, so it cannot answer boxes shown by later
    // actions.
    poll.start(10);
    action();
    return seen;
}

class SerializerWindowTest : public ::testing::Test {
protected:
    // Replaced by Fresh, so each case starts with an empty bus and a folder of its own.
    std::unique_ptr<SimulatedBus> Bus;

    void SetUp() override {
        // Checks that usb_init comes from the simulator library; otherwise the window would talk
        // to the system's USB library instead of the simulated bus.
        ASSERT_TRUE(RunningOnSimulatedBus()) << "run with LD_LIBRARY_PATH naming the simulator";
        Fresh();
    }

    // An empty bus, no installed switches and no settings file, in a folder of its own.
    void Fresh() {
        // The old bus is destroyed before the new one is built, so two buses never exist at once.
        Bus.reset();
        Bus = std::make_unique<SimulatedBus>();
        const std::string config = Bus->Folder + "/config";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(config)));
        // XDG_CONFIG_HOME follows each fresh bus's folder, so the settings file the window reads
        // and writes is SettingsPath() of that bus.
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }

    static bool RunningOnSimulatedBus() {
        Dl_info info;
        // dladdr names the file that defines usb_init; canonical paths are compared so that
        // symlinked or relative library paths still match.
        return dladdr(reinterpret_cast<void*>(&usb_init), &info) && info.dli_fname &&
               QFileInfo(info.dli_fname).canonicalFilePath() ==
                   QFileInfo(PELLORA_SIM_LIBRARY).canonicalFilePath();
    }

    QString SettingsPath() const {
        return QString::fromStdString(Bus->Folder + "/config/Pellora.ini");
    }

    void WriteSettings(const std::string& text) {
        QFile file(SettingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
    }

    std::string ReadSettings() {
        QFile file(SettingsPath());
        // A missing or unreadable file reads as an empty string.
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    // Host-to-device requests recorded since the last look.
    std::vector<std::string> Writes() {
        std::vector<std::string> writes;
        // 0x40 is the request type of a vendor host-to-device control transfer, so read requests
        // (0xC0) are left out.
        for (const std::string& line : Bus->Requests())
            if (line.find(" type=0x40 ") != std::string::npos)
                writes.push_back(line);
        return writes;
    }

    std::unique_ptr<SerializerWindow> ShowWindow() {
        auto window = std::make_unique<SerializerWindow>();
        window->show();
        return window;
    }

    // Closed state: Open is enabled only when the list has entries, Update is always enabled, and
    // all four labels show "---".
    static void ExpectClosedState(const SerializerWindow& window) {
        EXPECT_EQ(window.OpenButton->isEnabled(), window.InstalledList->count() > 0);
        EXPECT_FALSE(window.CloseButton->isEnabled());
        EXPECT_TRUE(window.UpdateButton->isEnabled());
        EXPECT_FALSE(window.ExecuteButton->isEnabled());
        for (const QLabel* label : {window.CurrentSerialNumberLabel, window.CurrentNameLabel,
                                    window.NewSerialNumberLabel, window.NewNameLabel})
            EXPECT_EQ(label->text(), "---");
    }

    // The opened state is the reverse. The labels are not checked here because they hold the
    // device's values.
    static void ExpectOpenedState(const SerializerWindow& window) {
        EXPECT_FALSE(window.OpenButton->isEnabled());
        EXPECT_TRUE(window.CloseButton->isEnabled());
        EXPECT_FALSE(window.UpdateButton->isEnabled());
        EXPECT_TRUE(window.ExecuteButton->isEnabled());
    }
};

TEST_F(SerializerWindowTest, StartsClosedAndUpdateReadsTheListAgain) {
    struct Case {
        std::vector<std::string> installed;
        QString status;
    };
    // With two installed, KV000002 is recorded before KV000001, yet row 0 is KV000001, so the list
    // comes out sorted.
    for (const Case& c : {Case{{}, "no device installed"},
                          Case{{"KV000002", "KV000001"}, "2 device(s) installed"}}) {
        SCOPED_TRACE(c.status.toStdString());
        Fresh();
        for (const std::string& serialNumber : c.installed)
            Bus->Install(serialNumber);
        auto window = ShowWindow();

        EXPECT_EQ(window->windowTitle(), "Pellora Serializer");
        // With no settings file, the window opens at this size and this position.
        EXPECT_EQ(window->size(), QSize(265, 419));
        EXPECT_EQ(window->pos(), QPoint(10, 10));
        // Only the window and the warning memo take the button-face colour.
        const QPalette standard = QApplication::palette();
        EXPECT_EQ(window->palette().color(QPalette::Window), standard.color(QPalette::Button));
        EXPECT_EQ(window->WarningText->palette().color(QPalette::Base),
                  standard.color(QPalette::Button));
        EXPECT_EQ(window->InstalledList->palette().color(QPalette::Base),
                  standard.color(QPalette::Base));
        EXPECT_EQ(window->StatusPanel->text(), c.status);
        EXPECT_EQ(window->InstalledList->count(), static_cast<int>(c.installed.size()));
        if (!c.installed.empty()) {
            EXPECT_EQ(window->InstalledList->item(0)->text(), "KV000001");
            EXPECT_EQ(window->InstalledList->currentRow(), 0);
        }
        EXPECT_TRUE(window->IncrementBox->isChecked());
        ExpectClosedState(*window);

        // A switch recorded after the start joins the list at Update, and Open follows.
        Bus->Install("KV000009");
        // The selection is cleared first, so the check below shows that Update selects the first
        // row again.
        window->InstalledList->clearSelection();
        window->UpdateButton->click();
        // With two installed plus KV000009 this is 3, and the status reads "3 device(s)
        // installed".
        const int count = static_cast<int>(c.installed.size()) + 1;
        EXPECT_EQ(window->InstalledList->count(), count);
        EXPECT_EQ(window->InstalledList->item(count - 1)->text(), "KV000009");
        EXPECT_EQ(window->StatusPanel->text(), QString("%1 device(s) installed").arg(count));
        EXPECT_TRUE(window->InstalledList->item(0)->isSelected());
        EXPECT_TRUE(window->OpenButton->isEnabled());
        window->hide();
    }
}

// Each case makes one switch fail at a different step. The window must stay closed, leave the
// device unclaimed and send no host-to-device request.
TEST_F(SerializerWindowTest, RefusedDevicesLeaveTheWindowClosed) {
    struct Case {
        const char* what;
        std::initializer_list<std::string> fields;
        bool onBus;
        QString status;
    };
    const Case cases[] = {
        {"type 1", {"type=1"}, true, "device doesn't support serializing"},
        {"open refused", {"open=refuse"}, true, "opening failed"},
        {"claim busy", {"claim=busy"}, true, "opening failed"},
        {"firmware 2.0", {"firmware=2.0.0"}, true, "opening failed"},
        {"no switch", {}, false, "opening failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        Bus->Install("KV000001");
        // The "no switch" case puts nothing on the bus, so id stays 0 and the holder is not
        // checked.
        const int id = c.onBus ? Bus->AddSwitch(c.fields) : 0;
        auto window = ShowWindow();
        window->OpenButton->click();

        EXPECT_EQ(window->StatusPanel->text(), c.status);
        ExpectClosedState(*window);
        if (c.onBus) {
            // An empty holder means the window let go of the device, or never claimed it.
            EXPECT_EQ(Bus->Get(id, "holder"), "");
        }
        EXPECT_TRUE(Writes().empty());
        window->hide();
    }
}

TEST_F(SerializerWindowTest, NoSelectionOpensNothing) {
    Bus->Install("KV000001");
    const int id = Bus->AddSwitch();
    auto window = ShowWindow();
    // With no row selected, Open does nothing: the status still gives the install count, and the
    // switch stays unclaimed.
    window->InstalledList->clearSelection();
    window->OpenButton->click();
    EXPECT_EQ(window->StatusPanel->text(), "1 device(s) installed");
    ExpectClosedState(*window);
    EXPECT_EQ(Bus->Get(id, "holder"), "");
}

TEST_F(SerializerWindowTest, ExecuteWritesTheNameThenTheSerialNumber) {
    Bus->Install("KV000001");
    const int id = Bus->AddSwitch({"serial=KV123456", "name=Old name"});
    auto window = ShowWindow();
    window->OpenButton->click();

    EXPECT_EQ(window->StatusPanel->text(), "device opened");
    ExpectOpenedState(*window);
    EXPECT_EQ(window->CurrentSerialNumberLabel->text(), "KV123456");
    EXPECT_EQ(window->CurrentNameLabel->text(), "Old name");
    EXPECT_EQ(window->NewSerialNumberLabel->text(), "KV000001");
    EXPECT_EQ(window->NewNameLabel->text(), "Pellora");

    // Drops the requests made while opening, so the requests compared below start with those
    // Execute sends.
    Bus->Traffic();
    window->ExecuteButton->click();
    // The name is read back before the serial number goes out.
    const std::vector<std::string> requests = Bus->Requests();
    ASSERT_GE(requests.size(), 4u);
    // The order is: the name write (7), reads 5 and 6 (6 reading 32 bytes), and only then the
    // serial-number write (8).
    EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.begin() + 4),
              (std::vector<std::string>{NameRequest(id, "Pellora"), RequestIn(id, 5),
                                        RequestIn(id, 6, 0, 32), RequestOut(id, 8, "KV000001")}));
    EXPECT_EQ(Bus->Get(id, "name"), "Pellora");
    EXPECT_EQ(Bus->Get(id, "stored-serial"), "KV000001");

    // The device announces its new number only when plugged in again.
    EXPECT_EQ(window->CurrentSerialNumberLabel->text(), "KV123456");
    EXPECT_EQ(window->CurrentNameLabel->text(), "Pellora");
    // The increment box is ticked at start, so NextSerialNumber went from 1 to 2 and the window
    // offers KV000002.
    EXPECT_EQ(window->NewSerialNumberLabel->text(), "KV000002");
    EXPECT_EQ(window->StatusPanel->text(), "device serialized");
    ExpectOpenedState(*window);

    window->CloseButton->click();
    EXPECT_EQ(window->StatusPanel->text(), "device closed");
    ExpectClosedState(*window);
    EXPECT_EQ(Bus->Get(id, "holder"), "");
}

// A ticked box moves the number on after each Execute. An unticked box reuses it: two Executes
// write KV000001 twice and NextSerialNumber stays 1.
TEST_F(SerializerWindowTest, IncrementBoxDecidesTheNextNumber) {
    struct Case {
        bool ticked;
        int executes;
        std::vector<std::string> written;
        int32_t nextSN;
        const char* shown; // the next serial number the window offers
    };
    const Case cases[] = {
        {true, 1, {"KV000001"}, 2, "KV000002"},
        {false, 1, {"KV000001"}, 1, "KV000001"},
        {true, 2, {"KV000001", "KV000002"}, 3, "KV000003"},
        {false, 2, {"KV000001", "KV000001"}, 1, "KV000001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ticked) + " x" + std::to_string(c.executes));
        Fresh();
        Bus->Install("KV000001");
        const int id = Bus->AddSwitch();
        auto window = ShowWindow();
        window->IncrementBox->setChecked(c.ticked);
        window->OpenButton->click();
        Bus->Traffic();
        for (int i = 0; i < c.executes; ++i)
            window->ExecuteButton->click();

        std::vector<std::string> expected;
        for (const std::string& serialNumber : c.written) {
            expected.push_back(NameRequest(id, "Pellora"));
            expected.push_back(RequestOut(id, 8, serialNumber));
        }
        EXPECT_EQ(Writes(), expected);
        // Each case writes at least once, so back() always has an element.
        EXPECT_EQ(Bus->Get(id, "stored-serial"), c.written.back());
        EXPECT_EQ(window->Settings.NextSerialNumber, c.nextSN);
        EXPECT_EQ(window->NewSerialNumberLabel->text(), c.shown);
        window->CloseButton->click();
        window->hide();
    }
}

// The text is "KV" followed by the number padded to six digits: 4711 gives KV004711. A text longer
// than 8 characters is refused and the number is not moved on. KV1000000 has 9 characters, while
// -5 gives KV0000-5, which fits.
TEST_F(SerializerWindowTest, SerialNumberTextFromNextSN) {
    struct Case {
        const char* stored; // NextSN in the settings file
        const char* shown;
        const char* sent;       // empty: refused, nothing written
        const char* shownAfter; // after one Execute with the box ticked
    };
    // A text past 8 characters would be cut to a number given out already.
    const Case cases[] = {
        {"1", "KV000001", "KV000001", "KV000002"},
        {"4711", "KV004711", "KV004711", "KV004712"},
        {"999999", "KV999999", "KV999999", "KV1000000"},
        {"1000000", "KV1000000", "", "KV1000000"},
        {"1000009", "KV1000009", "", "KV1000009"},
        {"-5", "KV0000-5", "KV0000-5", "KV0000-4"},
        {"-100000", "KV-100000", "", "KV-100000"},
        {"2147483647", "KV2147483647", "", "KV2147483647"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Fresh();
        // The file is written before the window is built, because the window takes NextSN and its
        // position from it at start.
        WriteSettings(std::string("[Serializer]\nNextSN=") + c.stored + "\n");
        Bus->Install("KV000001");
        const int id = Bus->AddSwitch();
        auto window = ShowWindow();
        window->OpenButton->click();
        EXPECT_EQ(window->NewSerialNumberLabel->text(), c.shown);
        Bus->Traffic();
        window->ExecuteButton->click();
        // A refused Execute sends no requests at all, not even the name.
        const bool refused = std::string(c.sent).empty();
        const std::vector<std::string> expected =
            refused
                ? std::vector<std::string>{}
                : std::vector<std::string>{NameRequest(id, "Pellora"), RequestOut(id, 8, c.sent)};
        EXPECT_EQ(Writes(), expected);
        EXPECT_EQ(window->StatusPanel->text(),
                  refused ? "serial number too long" : "device serialized");
        EXPECT_EQ(window->NewSerialNumberLabel->text(), c.shownAfter);
        window->CloseButton->click();
        window->hide();
    }
}

// The list is sorted, so row 0 is KV000007. Open still claims the switch on bus 1, whose serial is
// KV000008: the selected row does not choose the device.
TEST_F(SerializerWindowTest, OpenTakesTheFirstDeviceOnTheBus) {
    Bus->Install("KV000007");
    Bus->Install("KV000008");
    const int first = Bus->AddSwitch({"bus=1", "serial=KV000008"});
    const int second = Bus->AddSwitch({"bus=2", "serial=KV000007"});
    auto window = ShowWindow();
    window->InstalledList->setCurrentRow(0); // KV000007: not the device that is taken
    window->OpenButton->click();
    EXPECT_EQ(window->CurrentSerialNumberLabel->text(), "KV000008");
    Bus->Traffic();
    window->ExecuteButton->click();

    EXPECT_EQ(Writes(), (std::vector<std::string>{NameRequest(first, "Pellora"),
                                                  RequestOut(first, 8, "KV000001")}));
    // The second switch is untouched: nothing is stored on it and nobody holds it.
    EXPECT_EQ(Bus->Get(second, "stored-serial"), "");
    EXPECT_EQ(Bus->Get(second, "holder"), "");
    window->CloseButton->click();
}

// Each case breaks the device after Open. Execute fails at the named step, the window stays open,
// and NextSerialNumber stays 1, so no number is used up.
TEST_F(SerializerWindowTest, FailedWritesGiveOutNoNumber) {
    // The device goes away after so many operations once it is open: 0 refuses the name, 1 and
    // 2 the name read back (requests 5 and 6), 3 the serial number.
    struct Case {
        const char* what;
        std::string change;
        QString status;
        bool serialTried; // request 8 was sent
    };
    const Case cases[] = {
        {"unplugged", "plugged=no", "writing name failed", false},
        {"not answering", "answer=timeout", "writing name failed", false},
        {"gone at the type", "vanish-after=1", "name check failed", false},
        {"gone at the name", "vanish-after=2", "name check failed", false},
        {"gone at the serial number", "vanish-after=3", "writing serial number failed", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        Bus->Install("KV000001");
        const int id = Bus->AddSwitch({"serial=KV000005", "name=Lamp"});
        auto window = ShowWindow();
        window->OpenButton->click();
        // The change comes after Open, so opening still succeeds and only Execute meets the fault.
        Bus->Set(id, {c.change});
        Bus->Traffic();

        window->ExecuteButton->click();
        EXPECT_EQ(window->StatusPanel->text(), c.status);
        const std::vector<std::string> writes = Writes();
        // Only the last case gets as far as request 8.
        EXPECT_EQ(std::any_of(writes.begin(), writes.end(),
                              [](const std::string& line) {
                                  return line.find(" request=8 ") != std::string::npos;
                              }),
                  c.serialTried);
        ExpectOpenedState(*window);
        EXPECT_EQ(window->Settings.NextSerialNumber, 1);
        EXPECT_EQ(window->NewSerialNumberLabel->text(), "KV000001");
        // Even when request 8 was sent, the device stored no serial number.
        EXPECT_EQ(Bus->Get(id, "stored-serial"), "");

        window->CloseButton->click();
        EXPECT_EQ(window->StatusPanel->text(), "device closed");
        ExpectClosedState(*window);
        window->hide();
    }
}

TEST_F(SerializerWindowTest, FreshSwitchPluggedInLaterIsSerialized) {
    auto window = ShowWindow();
    // Nothing is installed, so the list starts empty and Open is disabled.
    EXPECT_FALSE(window->OpenButton->isEnabled());
    // A new device from production: no serial number, so nothing records it.
    const int id = Bus->AddSwitch({"serial="});
    Bus->ShowInSysfs("1-4", "");
    window->UpdateButton->click();
    ASSERT_EQ(window->InstalledList->count(), 1);
    // No serial number is recorded for it, so the list shows it by its sysfs entry.
    EXPECT_EQ(window->InstalledList->item(0)->text(), "usb/1-4");
    EXPECT_EQ(window->StatusPanel->text(), "1 device(s) installed");
    EXPECT_TRUE(window->OpenButton->isEnabled());

    window->OpenButton->click();
    EXPECT_EQ(window->StatusPanel->text(), "device opened");
    // The missing serial number shows as an empty label, not as "---".
    EXPECT_EQ(window->CurrentSerialNumberLabel->text(), "");
    window->ExecuteButton->click();
    EXPECT_EQ(window->StatusPanel->text(), "device serialized");
    EXPECT_EQ(Bus->Get(id, "stored-serial"), "KV000001");
    window->CloseButton->click();
    // After serializing and closing, the installed folder is still empty: serializing records
    // nothing there.
    EXPECT_TRUE(QDir(QString::fromStdString(Bus->InstalledFolder)).isEmpty());
}

TEST_F(SerializerWindowTest, CloseRequestClosesTheDeviceThenSaves) {
    // NextSN=0x10 reads as 16. One Execute makes it 17, and it is saved in decimal, together with
    // the position the window was moved to.
    WriteSettings("[Serializer]\nx=30\ny=40\nNextSN=0x10\n");
    Bus->Install("KV000001");
    const int id = Bus->AddSwitch();
    auto window = ShowWindow();
    EXPECT_EQ(window->pos(), QPoint(30, 40));
    window->OpenButton->click();
    window->ExecuteButton->click();
    window->move(123, 77);

    EXPECT_TRUE(window->close());
    // Closing lets go of the device as well as saving.
    EXPECT_EQ(Bus->Get(id, "holder"), "");
    EXPECT_EQ(ReadSettings(), "[Serializer]\nx=123\ny=77\nNextSN=17\n");
}

// The positions themselves are the window position's table; here, that the program uses it:
// saved far off the offscreen platform's screen, the window opens at its top left.
TEST_F(SerializerWindowTest, SavedPositionOffEveryScreenOpensOnThePrimaryScreen) {
    // The window ignores a position that lies off every screen.
    WriteSettings("[Serializer]\nx=-5000\ny=-5000\n");
    auto window = ShowWindow();
    EXPECT_EQ(window->pos(), QPoint(0, 0));
}

TEST_F(SerializerWindowTest, RefusedSaveKeepsTheWindowOpenUntilARetrySucceeds) {
    Bus->Install("KV000001");
    const int id = Bus->AddSwitch();
    auto window = ShowWindow();
    window->OpenButton->click();
    window->ExecuteButton->click();
    // Until refused.Release(), saving into the config folder fails.
    RefusedSave refused(Bus->Folder + "/config");

    bool closed = true;
    // The close runs inside AnswerMessageBox, whose timer accepts the error box shown by the
    // failed save.
    const MessageBoxSeen box = AnswerMessageBox([&] { closed = window->close(); });
    EXPECT_FALSE(closed);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(box.Shown);
    EXPECT_EQ(box.Icon, QMessageBox::Critical);
    // The title is the application name set in main.
    EXPECT_EQ(box.Title, "PLW Serializer");
    EXPECT_TRUE(box.Text.contains(SettingsPath())) << box.Text.toStdString();
    // The device was let go before the save, and the window shows it closed: the operator
    // can update the list and open the device again.
    EXPECT_EQ(Bus->Get(id, "holder"), "");
    EXPECT_EQ(window->StatusPanel->text(), "device closed");
    ExpectClosedState(*window);
    window->UpdateButton->click();
    EXPECT_EQ(window->StatusPanel->text(), "1 device(s) installed");
    window->OpenButton->click();
    EXPECT_EQ(window->StatusPanel->text(), "device opened");
    ExpectOpenedState(*window);
    // A non-empty holder shows the device was claimed again after the refused close.
    EXPECT_NE(Bus->Get(id, "holder"), "");

    refused.Release();
    // Once the save can go through, closing shows no box and is accepted.
    EXPECT_FALSE(AnswerMessageBox([&] { closed = window->close(); }).Shown);
    EXPECT_TRUE(closed);
    // Written from scratch, the file has \r\n line ends, whereas the file the previous test wrote
    // with \n keeps them. x and y are the default position 10,10, and NextSN is 2 after one
    // Execute from 1.
    EXPECT_EQ(ReadSettings(), "[Serializer]\r\nx=10\r\ny=10\r\nNextSN=2\r\n");
}

} // namespace

} // namespace pellora

int main(int argc, char* argv[]) {
    using namespace pellora;
    // The platform must be set before QApplication is built, since it is chosen when the
    // application is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const ScratchFolder runtimeFolder;
    // The runtime folder lives until main returns, so anything placed there during the tests stays
    // out of the user's runtime folder.
    qputenv("XDG_RUNTIME_DIR", runtimeFolder.Path().c_str());
    QApplication application(argc, argv);
    QApplication::setApplicationName("PLW Serializer");
    // The standard palette gives windows and buttons one colour; a distinct button face shows
    // which widgets take it.
    QPalette palette = QApplication::palette();
    // Gives the button face a colour distinct from the window colour, so the palette checks can
    // tell which widgets take it.
    palette.setColor(QPalette::Button, QColor(0xd4, 0xd0, 0xc8));
    QApplication::setPalette(palette);
    ::testing::InitGoogleTest(&argc, argv);
    // QApplication has already taken its own options out of argc and argv, so gtest sees only the
    // rest.
    return RUN_ALL_TESTS();
}

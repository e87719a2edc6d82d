// SPDX-License-Identifier: GPL-3.0-or-later
// What the tray application's tests share: the program started offscreen against the simulated
// bus with a settings file of their choice, its icon and clicks on it, and modal windows
// answered as the user would.
#pragma once

#include "tests/support/refused_save.h"
#include "tests/support/simulated_bus.h"
#include "tray/about_dialog.h"
#include "tray/settings_dialog.h"
#include "tray/tray_controller.h"
#include "tray/tray_icon.h"
#include "tray/tray_settings.h"
#include "tray/used_switches.h"
#include "tray/welcome_window.h"
#include "widgets/message_dialog.h"
#include "widgets/radio_group.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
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

struct ModalSeen {
    QString Caption;
    QString Text;
    bool OwnerHadIcon = false; // the message's owner showed a notification icon meanwhile
};

// Runs an action and ends each modal window it opens, as the user would: a message with the
// button of `answer` (OK by default), any other window by closing it.
inline QList<ModalSeen> AnswerModals(const std::function<void()>& action,
                                     MessageDialog::Result answer = MessageDialog::Result::Ok) {
    QList<ModalSeen> seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr)
            return;
        if (auto* message = qobject_cast<MessageDialog*>(modal)) {
            QWidget* owner = message->parentWidget();
            seen.append({message->windowTitle(), message->MessageLabel->text(),
                         owner && owner->findChild<QSystemTrayIcon*>() != nullptr});
            message->End(answer);
        } else {
            seen.append({modal->windowTitle(), QString()});
            modal->close();
        }
    });
    poll.start(10);
    action();
    return seen;
}

inline const QString NoSwitchNotice = "No Pellora used by this application!\n"
                                      "Please choose configuration to add installed switches.\n";

class TrayFixture {
protected:
    std::unique_ptr<SimulatedBus> Bus;
    TrayController* Controller = nullptr;
    QString ConfigFile;

    // A settings file with these used switches and states; info 0 keeps the first-use
    // window away unless a test wants it.
    void WriteConfig(const QStringList& used, const std::map<QString, int>& startup = {},
                     const std::map<QString, int>& terminate = {}, int info = 0) {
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
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toLatin1());
    }

    QString ReadConfig() {
        QFile file(ConfigFile);
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
    }

    // Makes every save fail until released.
    RefusedSave RefuseSaves() { return RefusedSave(QFileInfo(ConfigFile).path().toStdString()); }

    // Starts the program; returns the messages it showed while starting.
    QList<ModalSeen> Start() {
        return AnswerModals([this] { Controller = new TrayController(); });
    }

    QSystemTrayIcon* Icon() { return Controller->Dialog->findChild<QSystemTrayIcon*>(); }

    // Whether the icon shows the drawn picture of that name ("image-on", "image-off",
    // "image-dis", "image1" for several), read from the artwork folder rather than from the
    // program's own resources.
    bool ShowsPicture(const QString& picture) {
        const QImage expected(QString(TRAY_PICTURES "/%1-16.png").arg(picture));
        const QImage shown = Icon()->icon().pixmap(16).toImage();
        return !expected.isNull() && shown == expected.convertToFormat(shown.format());
    }

    void CheckIcon(const QString& picture, const QString& tip) {
        QVERIFY(Icon() != nullptr);
        QVERIFY2(ShowsPicture(picture), qPrintable(picture));
        QCOMPARE(Icon()->toolTip(), tip);
    }

    // A click on the icon as the tray reports it.
    void Click(QSystemTrayIcon::ActivationReason reason) { emit Icon()->activated(reason); }

    // The request numbers the switches were sent since the last call.
    QList<int> RequestNumbers() {
        QList<int> numbers;
        static const std::regex request(" request=([0-9]+) ");
        for (const std::string& line : Bus->Requests()) {
            std::smatch match;
            if (std::regex_search(line, match, request))
                numbers.append(std::stoi(match[1]));
        }
        return numbers;
    }

    void Exit() {
        AnswerModals([this] { Controller->OnExitChosen(); });
    }

    static void ClickRadio(RadioGroup* group, int index) {
        group->findChildren<QRadioButton*>().at(index)->click();
    }

    // Each test begins with an empty simulated bus and settings folder.
    void init() {
        Bus.reset(); // before the next one names itself in the environment
        Bus = std::make_unique<SimulatedBus>();
        const QString config = QString::fromStdString(Bus->Folder) + "/config";
        QVERIFY(QDir().mkpath(config));
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        ConfigFile = config + "/Pellora.ini";
    }

    void cleanup() {
        if (Controller != nullptr && Icon() != nullptr)
            Exit();
        delete Controller;
        Controller = nullptr;
        Bus.reset();
    }
};

} // namespace pellora

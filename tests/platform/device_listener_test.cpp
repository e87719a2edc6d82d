// SPDX-License-Identifier: GPL-3.0-or-later
// The hot-plug listener, fed with udev messages sent into a private network namespace.
#include "platform/device_events.h"
#include "platform/device_listener.h"
#include "tests/support/program_runner.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <sched.h>

namespace pellora {

// Runs under the custom main below, which reads SkippedEvents to turn a skipped event test into a
// skip exit code.
class DeviceListenerTest : public QObject {
    Q_OBJECT

public:
    bool SkippedEvents = false;

private:
    // QCOMPARE in a helper returns only from this function, so a failed send is recorded while the
    // calling test carries on.
    static void SendEvent(const char* action, const char* vendor, const char* product) {
        QCOMPARE(RunProgram({SEND_UEVENT_PATH, action, vendor, product}).ExitCode, 0);
    }

private slots:
    // Hex ids, case-insensitive, leading zeros allowed. A version part is required, and a sign,
    // another vendor digit or swapped ids do not match.
    void productMatches_data() {
        QTest::addColumn<QString>("product");
        QTest::addColumn<bool>("matches");
        QTest::newRow("kernel form") << "16c0/2823/100" << true;
        QTest::newRow("upper case") << "16C0/2823/1" << true;
        QTest::newRow("leading zero") << "016c0/02823/0" << true;
        QTest::newRow("other product") << "16c0/2824/100" << false;
        QTest::newRow("other vendor") << "16c1/2823/100" << false;
        QTest::newRow("longer vendor") << "116c0/2823/100" << false;
        QTest::newRow("ids swapped") << "2823/16c0/100" << false;
        QTest::newRow("no version") << "16c0/2823" << false;
        QTest::newRow("signed") << "-16c0/2823/1" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("not hex") << "vendor/product/1" << false;
    }

    void productMatches() {
        QFETCH(QString, product);
        QFETCH(bool, matches);
        QCOMPARE(UsbProductMatches(product.toLatin1().constData(), 0x16c0, 0x2823), matches);
    }

    void reportsAddAndRemoveOfMatchingDevicesOnly() {
        // The flag is set before QSKIP because QSKIP returns at once.
        if (unshare(CLONE_NEWNET) != 0) {
            SkippedEvents = true;
            QSKIP("needs a private network namespace (root)");
        }
        DeviceListener listener(0x16c0, 0x2823);
        QVERIFY(listener.IsListening());
        QSignalSpy changes(&listener, &DeviceListener::DeviceChanged);

        // Of the five events, only the two adds and the one remove of 16c0/2823 match, so exactly
        // three signals must come.
        SendEvent("add", "1234", "5678");
        SendEvent("add", "16c0", "2823");
        SendEvent("remove", "16c0", "2824");
        SendEvent("remove", "16c0", "2823");
        // Events arrive in order: once this last one is in, a wrongly reported one would have
        // shifted the list.
        SendEvent("add", "16c0", "2823");
        // Waits up to 60000 ms for the third signal.
        QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 3, 60000);
        QList<bool> added;
        for (const QList<QVariant>& change : changes)
            added << change.at(0).toBool();
        QCOMPARE(added, QList<bool>({true, false, true}));
    }
};

} // namespace pellora

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    pellora::DeviceListenerTest test;
    // qExec returns the failure count. The return below yields 77 only when nothing failed and the
    // event test was skipped, so a failure outranks the skip.
    const int failures = QTest::qExec(&test, argc, argv);
    // CTest learns of the skip from the exit code (SKIP_RETURN_CODE), never from the output.
    return failures == 0 && test.SkippedEvents ? 77 : failures;
}
#include "device_listener_test.moc"

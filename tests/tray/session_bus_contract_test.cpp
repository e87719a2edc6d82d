// SPDX-License-Identifier: GPL-3.0-or-later
// The production Pellora on a private session bus (the test runs in dbus-run-session) and the
// simulated bus: it serves the interface that access/example.pellora.Pellora1.xml declares,
// the clients' names are the declared ones, and calls reach the service through the adaptor
// generated from that file, also those it answers later.
#include "access/owner_bus.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/simulated_bus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QXmlStreamReader>

#include <algorithm>
#include <memory>

namespace pellora {

namespace {

// Generous: a sanitizer build on a loaded machine.
constexpr int StartTimeoutMs = 60000;

// Reads INTERFACE_FILE whole as UTF-8. A file that cannot be opened gives an empty string instead
// of an error, so the comparisons in the tests fail on it rather than the test stopping here.
QString ReadDeclaration() {
    QFile file(INTERFACE_FILE);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The members of one interface in introspection data, a line each, sorted:
// "method Toggle(in s serialNumber, out b on)", "signal StateChanged(s serialNumber, b on)".
// The names of the other interfaces go to others.
QStringList Members(const QString& xml, const QString& interface, QStringList& others) {
    // The parse keeps three pieces of state: current is the interface the reader is inside, member
    // is the header of the member being read, and arguments holds that member's argument lines.
    // arguments is cleared at each member's start, not at its end.
    QXmlStreamReader reader(xml);
    QStringList members;
    QString current;
    QString member;
    QStringList arguments;
    // The loop ends on the end of the document or on a parse error. A parse error is reported
    // below in place of the list.
    while (reader.readNext() != QXmlStreamReader::Invalid && !reader.atEnd()) {
        const QString element = reader.name().toString();
        // Reads an attribute of the current token. End elements have no attributes, so every
        // lookup on them gives an empty string.
        const auto attribute = [&reader](const char* name) {
            return reader.attributes().value(name).toString();
        };
        // Methods, signals and properties are the only elements that become a line. Both their
        // start and their end are looked for.
        const bool kind = element == "method" || element == "signal" || element == "property";
        // Every interface element other than the wanted one is added to others once per
        // occurrence, whatever its contents.
        if (reader.isStartElement() && element == "interface") {
            current = attribute("name");
            if (current != interface)
                others.append(current);
        } else if (current != interface) {
            continue;
        } else if (reader.isStartElement() && kind) {
            // Methods and signals have no type or access attribute, so the header gets blanks in
            // their place, e.g. "method Toggle  ". simplified() at the member's end collapses
            // these to "method Toggle". A property keeps both attributes, e.g. "property X s
            // read".
            member = QStringList{element, attribute("name"), attribute("type"), attribute("access")}
                         .join(' ');
            arguments.clear();
        } else if (reader.isStartElement() && element == "arg") {
            // An argument of a method is an input unless it says otherwise.
            QString direction = attribute("direction");
            // A signal's arguments lose any direction, so the served and declared forms compare
            // equal whichever of them writes one. A method's argument without a direction becomes
            // "in". trimmed() drops the leading blank that an empty direction leaves, so " s
            // serialNumber" becomes "s serialNumber".
            if (member.startsWith("signal"))
                direction.clear();
            else if (direction.isEmpty())
                direction = "in";
            arguments.append(
                QStringList{direction, attribute("type"), attribute("name")}.join(' ').trimmed());
        } else if (reader.isEndElement() && kind) {
            // Joins the header and the arguments collected since the member's start. "method
            // Toggle  " with "in s serialNumber" and "out b on" gives "method Toggle(in s
            // serialNumber, out b on)". A property has no arguments and ends in "()".
            members.append(member.simplified() + "(" + arguments.join(", ") + ")");
        } else if (reader.isEndElement() && element == u"interface") {
            // Leaving the interface stops collecting, so members of a later interface with another
            // name are not mixed in.
            current.clear();
        }
    }
    // A parse error replaces the whole list with one "unreadable: …" entry, so a failing QCOMPARE
    // shows the parser's reason.
    if (reader.hasError())
        return {"unreadable: " + reader.errorString()};
    // Sorting makes the comparison independent of the order in which members are declared or
    // served.
    members.sort();
    return members;
}

// Builds a call to the service's name, path and interface. The arguments default to none.
QDBusMessage Call(const QString& method, const QVariantList& arguments = {}) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(OwnerBus::Name, OwnerBus::Path, OwnerBus::Interface, method);
    call.setArguments(arguments);
    return call;
}

} // namespace

// Runs the real tray program as a child process on the test's session bus. The one test case is
// started once in initTestCase, and every slot talks to that same process.
class SessionBusContractTest : public QObject {
    Q_OBJECT

private:
    // Holds the simulated switch KV000001 that the tray program is configured to use.
    std::unique_ptr<SimulatedBus> Bus;
    // Serves as the child's XDG_CONFIG_HOME, holding Pellora.ini, and as the parent of its runtime
    // directory.
    std::unique_ptr<ScratchFolder> Session;
    QProcess Tray;
    // The index AddSwitch returned, used to read the simulated switch's "on" state.
    int Lamp = 0;

    // Gives false both for an error reply and for a false answer. Before the service has claimed
    // its name, the call fails and this keeps false, which makes it usable for polling.
    bool TrayHoldsLamp() {
        const QDBusMessage reply =
            QDBusConnection::sessionBus().call(Call(OwnerBus::Holds, {QStringLiteral("KV000001")}));
        return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
    }

private slots:
    void initTestCase() {
        // Each call below goes over QDBusConnection::sessionBus(). Without a bus there is nothing
        // to test, so the test case stops here.
        QVERIFY2(QDBusConnection::sessionBus().isConnected(),
                 "no session bus: run in dbus-run-session");
        Bus = std::make_unique<SimulatedBus>();
        Session = std::make_unique<ScratchFolder>();
        Lamp = Bus->AddSwitch({"serial=KV000001", "name=Desk lamp"});
        Bus->Install("KV000001");
        // A long minimum interval: a second call surely comes within it.
        WriteBytes(*Session / "Pellora.ini", "[Main]\r\ninfo=0\r\n[Switch]\r\nn=1\r\n1=KV000001\r\n"
                                             "[MinimumInterval]\r\nKV000001=3000\r\n");
        // The runtime directory is made owner-only (0700), as the XDG base directory specification
        // requires of XDG_RUNTIME_DIR.
        QVERIFY(QDir().mkdir(QString::fromStdString(*Session / "runtime"),
                             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString(Session->Path()));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(*Session / "runtime"));
        // The offscreen platform lets the tray program run without a display.
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        Tray.setProcessEnvironment(environment);
        // Forwarding the channels puts the child's output into the test log.
        Tray.setProcessChannelMode(QProcess::ForwardedChannels);
        Tray.start(PELLORA_PROGRAM, {});
        QVERIFY2(Tray.waitForStarted(), qPrintable(Tray.errorString()));
        // Waits until the service answers on the bus and holds the lamp. Only after this do the
        // slots' calls have a service to reach.
        QTRY_VERIFY_WITH_TIMEOUT(TrayHoldsLamp(), StartTimeoutMs);
    }

    void cleanupTestCase() {
        // terminate() asks the child to quit by signal, and the wait gives it time to finish.
        Tray.terminate();
        Tray.waitForFinished(StartTimeoutMs);
    }

    void theServedInterfaceIsTheDeclaredOne() {
        const QDBusMessage reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(OwnerBus::Name, OwnerBus::Path,
                                           "org.freedesktop.DBus.Introspectable", "Introspect"));
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QStringList servedOthers;
        QStringList declaredOthers;
        const QStringList served =
            Members(reply.arguments().value(0).toString(), OwnerBus::Interface, servedOthers);
        const QStringList declared =
            Members(ReadDeclaration(), OwnerBus::Interface, declaredOthers);
        // The 11 are the nine methods and two signals that the next test looks for. The check
        // keeps an empty or unreadable declaration from passing by being equal to an equally empty
        // served list.
        QVERIFY2(declared.size() >= 11, qPrintable(declared.join('\n')));
        QCOMPARE(served, declared);
        // The declaration file must hold exactly the one interface.
        QVERIFY2(declaredOthers.isEmpty(), qPrintable(declaredOthers.join(' ')));
        // Besides it only the bus's standard interfaces that every object has.
        for (const QString& other : servedOthers)
            QVERIFY2(other.startsWith("org.freedesktop.DBus."), qPrintable(other));
    }

    void theClientsCallWhatIsDeclared() {
        QStringList others;
        const QStringList declared = Members(ReadDeclaration(), OwnerBus::Interface, others);
        const auto declares = [&declared](const QString& kind, const char* name) {
            return std::any_of(declared.begin(), declared.end(), [&](const QString& member) {
                // The "(" after the name keeps a name from matching a longer member that begins
                // with it.
                return member.startsWith(kind + " " + name + "(");
            });
        };
        for (const char* method : {OwnerBus::ListSwitches, OwnerBus::Holds, OwnerBus::GetState,
                                   OwnerBus::SetState, OwnerBus::Toggle, OwnerBus::GetName,
                                   OwnerBus::Release, OwnerBus::Reclaim, OwnerBus::ShowSettings})
            QVERIFY2(declares("method", method), method);
        for (const char* signal : {OwnerBus::StateChanged, OwnerBus::ConnectionChanged})
            QVERIFY2(declares("signal", signal), signal);
    }

    void callsReachTheService() {
        const struct {
            QDBusMessage Call;
            // For a success this is the signature and the first value as text, e.g. "s Desk lamp",
            // or "b true" for a bool.
            QString Expected; // the reply's signature and first value, or the error's name
        } cases[] = {
            {Call(OwnerBus::ListSwitches), "a(ssbb)"},
            {Call(OwnerBus::GetName, {QStringLiteral("KV000001")}), "s Desk lamp"},
            {Call(OwnerBus::Holds, {QStringLiteral("KV000001")}), "b true"},
            {Call(OwnerBus::GetState, {QStringLiteral("KV000002")}), OwnerBus::ErrorNotUsed},
            {Call(OwnerBus::Reclaim, {QStringLiteral("KV000001")}), OwnerBus::ErrorNotUsed},
            {Call(OwnerBus::GetState, {QString(127, 'K')}),
             "org.freedesktop.DBus.Error.InvalidArgs"},
        };
        for (const auto& c : cases) {
            const QDBusMessage reply = QDBusConnection::sessionBus().call(c.Call);
            // For "a(ssbb)" only the signature is compared, since the list's contents do not
            // convert to a single string. trimmed() removes the blank left when no value is added.
            const QString got =
                reply.type() == QDBusMessage::ErrorMessage
                    ? reply.errorName()
                    : (reply.signature() + " " +
                       (reply.signature() == "a(ssbb)" ? QString()
                                                       : reply.arguments().value(0).toString()))
                          .trimmed();
            // On failure, the message names the called member and what came back.
            QVERIFY2(got == c.Expected, qPrintable(c.Call.member() + ": " + got));
        }
    }

    // The service answers a call within the minimum interval once the switch is switched; a
    // reply from the adaptor's return value would come at once, before the switching.
    void aCallWithinTheMinimumIntervalIsAnsweredOnceCarriedOut() {
        // This first call starts the switch's 3000 ms minimum interval that the settings file
        // sets.
        const QDBusMessage first = QDBusConnection::sessionBus().call(
            Call(OwnerBus::Toggle, {QStringLiteral("KV000001")}));
        QCOMPARE(first.type(), QDBusMessage::ReplyMessage);
        const bool on = first.arguments().value(0).toBool();
        // The simulated switch must already be in the state the reply reports.
        QCOMPARE(QString::fromStdString(Bus->Get(Lamp, "on")), on ? "yes" : "no");

        // The timeout is set explicitly so the pending call waits as long as the QTRY below.
        QDBusPendingCall second = QDBusConnection::sessionBus().asyncCall(
            Call(OwnerBus::Toggle, {QStringLiteral("KV000001")}), StartTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(second.isFinished(), StartTimeoutMs);
        // By the time the reply has arrived, the switch has already been toggled back. This shows
        // the reply waited for the switching.
        QCOMPARE(QString::fromStdString(Bus->Get(Lamp, "on")), on ? "no" : "yes");
        QVERIFY2(!second.isError(), qPrintable(second.error().message()));
        QCOMPARE(second.reply().arguments().value(0).toBool(), !on);
    }
};

} // namespace pellora

QTEST_GUILESS_MAIN(pellora::SessionBusContractTest)
#include "session_bus_contract_test.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
// A minimal X11 session manager (XSMP over ICE, with libSM) that ends its clients the way a
// desktop's log-out does. It prints "SESSION_MANAGER=<address>" once it listens, then one
// line per event. A line "logout" on standard input asks every client to save for a
// shut-down (interaction allowed) and, once a client has saved, tells it to die. It ends when
// the last client has closed its connection after a log-out, or when standard input closes.
#include <X11/SM/SMlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <poll.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One entry per session connection. It holds the ICE connection underneath, which is needed to
// close it, and whether LogOut asked this client to save.
struct Client {
    IceConn Connection;
    bool LoggingOut = false;
};

// Keyed by the session connection that libSM passes to every callback. An entry lives from
// NewClient until the close callback or a lost connection removes it.
std::map<SmsConn, Client> Clients;
// Set only by LogOut. From then on the main loop ends as soon as no clients remain.
bool LoggingOut = false;

// Flushed at once, so a reader on the pipe sees each line as its event happens.
void Say(const std::string& line) {
    printf("%s\n", line.c_str());
    fflush(stdout);
}

// Every peer on this machine may connect: the test's own clients are the only ones.
Bool AnyHost(char*) {
    return True;
}

// previousId is freed unread, so every client gets a freshly generated id.
Status RegisterClient(SmsConn connection, SmPointer, char* previousId) {
    free(previousId);
    char* id = SmsGenerateClientID(connection);
    SmsRegisterClientReply(connection, id);
    free(id);
    Say("registered");
    // A new client saves its state once, locally, as the protocol asks of a manager.
    SmsSaveYourself(connection, SmSaveLocal, False, SmInteractStyleNone, False);
    // Returning 1 accepts the registration.
    return 1;
}

// Grants every interaction request at once, so a client may talk to the user during a log-out
// save.
void InteractRequest(SmsConn connection, SmPointer, int) {
    Say("interact-request");
    SmsInteract(connection);
}

void InteractDone(SmsConn, SmPointer, Bool cancelShutdown) {
    Say(cancelShutdown ? "interact-done cancel" : "interact-done");
}

// A client's own requests to save are ignored; saves start only from registration and LogOut.
void SaveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}

// Phase 2 is granted at once, without waiting for other clients.
void SaveYourselfPhase2Request(SmsConn connection, SmPointer) {
    SmsSaveYourselfPhase2(connection);
}

// Only a client marked by LogOut is told to die, whether its save succeeded or failed. The save
// asked at registration leaves the client running.
void SaveYourselfDone(SmsConn connection, SmPointer, Bool success) {
    Say(success ? "saved" : "save-failed");
    Client& client = Clients.at(connection);
    if (client.LoggingOut) {
        Say("die");
        SmsDie(connection);
    }
}

// Removes the entry and closes the ICE connection without shutdown negotiation. The main loop then
// gets ConnectionClosed for it from IceProcessMessages.
void CloseConnection(SmsConn connection, SmPointer, int count, char** reasons) {
    SmFreeReasons(count, reasons);
    Say("closed");
    IceConn ice = Clients.at(connection).Connection;
    Clients.erase(connection);
    SmsCleanUp(connection);
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
}

// Reports only a single-valued restart-style hint, by its first byte. Every property is freed, and
// the array with it, because nothing is kept.
void SetProperties(SmsConn, SmPointer, int count, SmProp** properties) {
    for (int i = 0; i < count; ++i) {
        const SmProp* property = properties[i];
        // A CARD8 value; some clients send it in a wider field, lowest byte first.
        if (strcmp(property->name, SmRestartStyleHint) == 0 && property->num_vals == 1 &&
            property->vals[0].length >= 1)
            Say(std::string("restart-style-hint ") +
                std::to_string(*static_cast<unsigned char*>(property->vals[0].value)));
        SmFreeProperty(properties[i]);
    }
    free(properties);
}

// Nothing is stored, so deletion only frees the names libSM passed.
void DeleteProperties(SmsConn, SmPointer, int count, char** names) {
    for (int i = 0; i < count; ++i)
        free(names[i]);
    free(names);
}

// Always answers with no properties, since none are kept.
void GetProperties(SmsConn connection, SmPointer) {
    SmsReturnProperties(connection, 0, nullptr);
}

// Accepts every connection with all ten callbacks and records its ICE connection. The new entry's
// LoggingOut is false even after a log-out, so a client that connects later is never told to die.
Status NewClient(SmsConn connection, SmPointer, unsigned long* mask, SmsCallbacks* callbacks,
                 char**) {
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
            SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask |
            SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
    callbacks->register_client.callback = RegisterClient;
    callbacks->interact_request.callback = InteractRequest;
    callbacks->interact_done.callback = InteractDone;
    callbacks->save_yourself_request.callback = SaveYourselfRequest;
    callbacks->save_yourself_phase2_request.callback = SaveYourselfPhase2Request;
    callbacks->save_yourself_done.callback = SaveYourselfDone;
    callbacks->close_connection.callback = CloseConnection;
    callbacks->set_properties.callback = SetProperties;
    callbacks->delete_properties.callback = DeleteProperties;
    callbacks->get_properties.callback = GetProperties;
    Clients[connection] = Client{SmsGetIceConnection(connection)};
    return 1;
}

// Marks each current client and asks it for a save of both kinds, with shut-down and any
// interaction style. The die follows in SaveYourselfDone. With no clients, the loop ends on its
// next check.
void LogOut() {
    LoggingOut = true;
    Say("logout");
    for (auto& [connection, client] : Clients) {
        client.LoggingOut = true;
        SmsSaveYourself(connection, SmSaveBoth, True, SmInteractStyleAny, False);
    }
}

} // namespace

int main() {
    // libSM and ICE write their error text into this buffer.
    char error[256] = "";
    // NewClient runs for each new session connection, and AnyHost lets any host in.
    if (!SmsInitialize("pellora-test", "1.0", NewClient, nullptr, AnyHost, sizeof error, error)) {
        fprintf(stderr, "session manager: %s\n", error);
        return 1;
    }
    int listenCount = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&listenCount, &listeners, sizeof error, error)) {
        fprintf(stderr, "session manager: %s\n", error);
        return 1;
    }
    // Clients are told only of the local sockets.
    std::string address;
    for (int i = 0; i < listenCount; ++i) {
        // Host-based authentication accepts every peer on every listener.
        IceSetHostBasedAuthProc(listeners[i], AnyHost);
        char* id = IceGetListenConnectionString(listeners[i]);
        // Addresses are joined with commas. Listeners with other prefixes still accept connections
        // but are not announced.
        if (strncmp(id, "local/", 6) == 0 || strncmp(id, "unix/", 5) == 0)
            address += (address.empty() ? "" : ",") + std::string(id);
        free(id);
    }
    // With no local listener the value after the equals sign is empty.
    Say("SESSION_MANAGER=" + address);

    std::set<IceConn> connections; // every accepted ICE connection
    bool inputOpen = true;
    // Runs until standard input ends, or after a log-out once every client is gone.
    while (inputOpen && !(LoggingOut && Clients.empty())) {
        // Rebuilt each round: slot 0 is standard input, then one slot per listener, then one per
        // accepted connection in the order of open, which maps revents back to connections.
        std::vector<pollfd> watched;
        watched.push_back({STDIN_FILENO, POLLIN, 0});
        for (int i = 0; i < listenCount; ++i)
            watched.push_back({IceGetListenConnectionNumber(listeners[i]), POLLIN, 0});
        std::vector<IceConn> open;
        for (IceConn ice : connections) {
            watched.push_back({IceConnectionNumber(ice), POLLIN, 0});
            open.push_back(ice);
        }
        // Waits with no timeout; a signal only restarts the round.
        if (poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (watched[0].revents) {
            char line[64];
            // End of input or a read error ends the loop. Any line starting with "logout" starts
            // the log-out, other lines are ignored, and a line over 63 characters is read in
            // pieces.
            if (!fgets(line, sizeof line, stdin))
                inputOpen = false;
            else if (strncmp(line, "logout", 6) == 0)
                LogOut();
        }
        for (int i = 0; i < listenCount; ++i) {
            if (!watched[1 + i].revents)
                continue;
            IceAcceptStatus status;
            IceConn ice = IceAcceptConnection(listeners[i], &status);
            if (!ice)
                continue;
            IceConnectStatus state;
            // Runs the ICE handshake to its end before the connection is watched. If an I/O error
            // breaks off the handshake, the state stays pending, so the connection is closed.
            while ((state = IceConnectionStatus(ice)) == IceConnectPending)
                if (IceProcessMessages(ice, nullptr, nullptr) == IceProcessMessagesIOError)
                    break;
            if (state == IceConnectAccepted)
                connections.insert(ice);
            else
                IceCloseConnection(ice);
        }
        // Only connections in open, the list taken before poll, are processed, so a connection
        // accepted this round waits for the next one. Erasing from connections does not disturb
        // open.
        for (size_t i = 0; i < open.size(); ++i) {
            if (!watched[1 + listenCount + i].revents)
                continue;
            IceConn ice = open[i];
            switch (IceProcessMessages(ice, nullptr, nullptr)) {
            case IceProcessMessagesSuccess:
                break;
            case IceProcessMessagesConnectionClosed: // by the close callback
                connections.erase(ice);
                break;
            case IceProcessMessagesIOError: // the client went without a word
                connections.erase(ice);
                // Only a connection that started a session has an entry; one that never did has
                // nothing to clean up.
                for (auto it = Clients.begin(); it != Clients.end(); ++it)
                    if (it->second.Connection == ice) {
                        Say("lost");
                        SmsCleanUp(it->first);
                        Clients.erase(it);
                        break;
                    }
                IceSetShutdownNegotiation(ice, False);
                IceCloseConnection(ice);
                break;
            }
        }
    }
    // The listeners are freed only after the loop has ended.
    IceFreeListenObjs(listenCount, listeners);
    return 0;
}

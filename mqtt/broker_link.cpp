// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/broker_link.h"

#include "common/ascii.h"
#include "platform/log.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

namespace pellora {

namespace {

constexpr int QualityOfService = 1;
const std::chrono::seconds LongestBackoff{60};
// The broker ends a connection this soon after accepting it when another client connects
// with the same id, each taking it back in turn: the wait then keeps growing.
const std::chrono::seconds StableConnection{10};

struct AttemptResult {
    int Code = MOSQ_ERR_SUCCESS;
    int Error = 0; // errno, or the name look-up's error for MOSQ_ERR_EAI
};

// An MQTT 5 CONNACK reason as the MQTT 3.1.1 return code of the same meaning, 0 for others.
int ConnackCode(int result) {
    switch (result) {
    case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION:
        return CONNACK_REFUSED_PROTOCOL_VERSION;
    case MQTT_RC_CLIENTID_NOT_VALID:
        return CONNACK_REFUSED_IDENTIFIER_REJECTED;
    case MQTT_RC_SERVER_UNAVAILABLE:
        return CONNACK_REFUSED_SERVER_UNAVAILABLE;
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
        return CONNACK_REFUSED_BAD_USERNAME_PASSWORD;
    case MQTT_RC_NOT_AUTHORIZED:
        return CONNACK_REFUSED_NOT_AUTHORIZED;
    default:
        return result < 128 ? result : 0;
    }
}

std::string ConnackText(int result) {
    // A broker of MQTT 3.1.1 or older answers the version with this code.
    if (ConnackCode(result) == CONNACK_REFUSED_PROTOCOL_VERSION)
        return "it does not speak MQTT 5, which the bridge needs (mosquitto 1.6 or later, "
               "EMQX 3 or later and HiveMQ 4 or later do)";
    const int code = ConnackCode(result);
    return code != 0 ? mosquitto_connack_string(code) : mosquitto_reason_string(result);
}

// The result of a CONNACK that no new attempt can change.
bool IsCredentialRefusal(int result) {
    const int code = ConnackCode(result);
    return code == CONNACK_REFUSED_BAD_USERNAME_PASSWORD || code == CONNACK_REFUSED_NOT_AUTHORIZED;
}

std::string AttemptError(const AttemptResult& result) {
    if (result.Code == MOSQ_ERR_ERRNO)
        return std::strerror(result.Error);
    if (result.Code == MOSQ_ERR_EAI)
        return std::string("name look-up failed: ") + gai_strerror(result.Error);
    return mosquitto_strerror(result.Code);
}

// Whether the socket's peer is this machine.
bool PeerIsLoopback(int socket) {
    sockaddr_storage peer = {};
    socklen_t length = sizeof peer;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return false;
    if (peer.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<sockaddr_in&>(peer).sin_addr.s_addr) >> 24) == 127;
    if (peer.ss_family == AF_INET6) {
        const in6_addr& address = reinterpret_cast<sockaddr_in6&>(peer).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&address))
            return address.s6_addr[12] == 127;
        return IN6_IS_ADDR_LOOPBACK(&address);
    }
    return peer.ss_family == AF_UNIX;
}

// The one call of an attempt, on its own thread: a name look-up and a connect() that may
// each wait for minutes. It reports on its end of the socket pair and, when the loop no
// longer listens, destroys the client it owns.
void ConnectOnThread(mosquitto* client, const std::string& host, int port, int keepalive,
                     int report) {
    mosquitto_property* properties = nullptr;
    AttemptResult result;
    result.Code = mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                               static_cast<uint32_t>(LongestPacket));
    if (result.Code == MOSQ_ERR_SUCCESS) {
        result.Code =
            mosquitto_connect_bind_v5(client, host.c_str(), port, keepalive, nullptr, properties);
        result.Error = errno;
    }
    mosquitto_property_free_all(&properties);
    if (send(report, &result, sizeof result, MSG_NOSIGNAL) != sizeof result)
        mosquitto_destroy(client);
    close(report);
}

} // namespace

// libmosquitto 2.0 tells the broker the longest packet (a CONNECT property) only from
// mosquitto_connect_bind_v5, which waits in the name look-up and in connect(): a host that
// drops packets held the loop for minutes. Its asynchronous connect waits in the look-up too
// and sends no properties. So each attempt makes that one call on a thread of its own, which
// owns the client meanwhile and shares nothing with the loop but a socket pair: it reports
// there, and the loop takes the client back from that report. An attempt the loop gave up
// on keeps its client, and destroys it when its call returns.
class ConnectAttempt {
public:
    ConnectAttempt() = default;
    ConnectAttempt(const ConnectAttempt&) = delete;
    ConnectAttempt& operator=(const ConnectAttempt&) = delete;

    ~ConnectAttempt() {
        if (loopEnd < 0)
            return;
        if (!reported) {
            // No report can arrive after this; one that came before is read and its client,
            // the loop's again, destroyed.
            shutdown(loopEnd, SHUT_RD);
            if (Result())
                mosquitto_destroy(client);
        }
        close(loopEnd);
    }

    // Starts the call; from then on the thread owns client. An error text when no thread
    // could be started, and the client is still the caller's.
    std::string Start(mosquitto* connecting, const std::string& host, int port, int keepalive) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return std::strerror(errno);
        try {
            std::thread(ConnectOnThread, connecting, host, port, keepalive, ends[1]).detach();
        } catch (const std::system_error& error) {
            close(ends[0]);
            close(ends[1]);
            return error.what();
        }
        loopEnd = ends[0];
        client = connecting;
        return {};
    }

    int Descriptor() const { return loopEnd; }

    // The call's result once the thread reported, and the client is the loop's again.
    std::optional<AttemptResult> Result() {
        AttemptResult result;
        if (recv(loopEnd, &result, sizeof result, MSG_DONTWAIT) != sizeof result)
            return std::nullopt;
        reported = true;
        return result;
    }

    mosquitto* Client() const { return client; }

private:
    int loopEnd = -1;
    mosquitto* client = nullptr;
    bool reported = false;
};

void BrokerLink::ClientDeleter::operator()(mosquitto* client) const {
    mosquitto_destroy(client);
}

BrokerLink::BrokerLink() = default;

BrokerLink::~BrokerLink() {
    password.assign(password.size(), '\0');
}

std::string BrokerLink::Configure(const BridgeConfig& bridgeConfig,
                                  const std::string& brokerPassword, const std::string& will,
                                  std::vector<std::string> subscriptionList, Handlers handlerSet) {
    config = &bridgeConfig;
    password = brokerPassword;
    willTopic = will;
    subscriptions = std::move(subscriptionList);
    handlers = std::move(handlerSet);
    passwordInClear = !config->PasswordFile.empty() && config->CAFile.empty();
    // The first attempt's client: what libmosquitto refuses is known before any attempt.
    return NewClient();
}

std::string BrokerLink::NewClient() {
    // A clean session on each connection: a command sent while the bridge was away is never
    // carried out later.
    client.reset(mosquitto_new(config->ClientId.c_str(), true, this));
    if (!client)
        return "cannot create an MQTT client";
    mosquitto* made = client.get();
    // MQTT 5, to tell the broker the longest packet the bridge takes.
    mosquitto_int_option(made, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // A state follows its command's acknowledgement at once: no waiting for the peer's ACK.
    mosquitto_int_option(made, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(made, OnConnect);
    mosquitto_disconnect_callback_set(made, OnDisconnect);
    mosquitto_publish_callback_set(made, OnPublish);
    mosquitto_message_callback_set(made, OnMessage);
    if (mosquitto_will_set(made, willTopic.c_str(), 7, "offline", QualityOfService, true) !=
        MOSQ_ERR_SUCCESS)
        return "cannot set the last will";
    if (!config->User.empty() &&
        mosquitto_username_pw_set(made, config->User.c_str(),
                                  config->PasswordFile.empty() ? nullptr : password.c_str()) !=
            MOSQ_ERR_SUCCESS)
        return "cannot set the user name";
    if (!config->CAFile.empty()) {
        const int result =
            mosquitto_tls_set(made, config->CAFile.c_str(), nullptr,
                              config->CertFile.empty() ? nullptr : config->CertFile.c_str(),
                              config->KeyFile.empty() ? nullptr : config->KeyFile.c_str(), nullptr);
        if (result != MOSQ_ERR_SUCCESS)
            return "cannot use CAFile, CertFile or KeyFile: " +
                   std::string(mosquitto_strerror(result));
    }
    return {};
}

void BrokerLink::Start() {
    Connect();
}

int BrokerLink::Descriptor() const {
    switch (state) {
    case State::Waiting:
        return -1;
    case State::Connecting:
        return attempt->Descriptor();
    default:
        return mosquitto_socket(client.get());
    }
}

short BrokerLink::Events() const {
    switch (state) {
    case State::Waiting:
        return 0;
    case State::Connecting:
        return POLLIN;
    default:
        return static_cast<short>(POLLIN | (mosquitto_want_write(client.get()) ? POLLOUT : 0));
    }
}

std::optional<BrokerLink::Clock::time_point> BrokerLink::Deadline() const {
    switch (state) {
    case State::Waiting:
        return nextAttempt;
    case State::Connecting:
    case State::Handshake:
        return attemptEnd;
    case State::Connected:
        break;
    }
    // libmosquitto counts whole seconds: one more makes sure its keepalive is due.
    // At most one tick a second, even while a ping waits in a full send buffer.
    const std::chrono::seconds keepalive(config->Keepalive + 1);
    return std::max(std::min(LastSent(), lastRead) + keepalive, lastTick + std::chrono::seconds(1));
}

// libmosquitto writes inside most calls, so only the socket knows when it last sent.
BrokerLink::Clock::time_point BrokerLink::LastSent() const {
    tcp_info info = {};
    socklen_t length = sizeof info;
    if (getsockopt(mosquitto_socket(client.get()), IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return lastTick; // not TCP: woken once a keepalive period at least
    return Clock::now() - std::chrono::milliseconds(info.tcpi_last_data_sent);
}

void BrokerLink::Ready(short events) {
    if (state == State::Connecting) {
        Attempted();
    } else if (state != State::Waiting) {
        if (events & (POLLIN | POLLHUP | POLLERR))
            Readable();
        if (state != State::Waiting && (events & POLLOUT))
            Writable();
    }
    DropFailedClient();
}

void BrokerLink::Attempted() {
    const std::optional<AttemptResult> result = attempt->Result();
    if (!result)
        return;
    client.reset(attempt->Client());
    attempt.reset();
    if (result->Code != MOSQ_ERR_SUCCESS) {
        Lost("cannot connect to " + Address() + ": " + AttemptError(*result));
        return;
    }
    // The CONNECT is under way; the attempt's time runs on until the broker answers it.
    state = State::Handshake;
    if (mosquitto_want_write(client.get()))
        Writable();
}

void BrokerLink::Readable() {
    lastRead = Clock::now();
    Check(mosquitto_loop_read(client.get(), 1), "reading from the broker");
    if (state == State::Waiting)
        return;
    // A broker at its defaults holds back its next packet until the last one is acknowledged
    // (Nagle), and the kernel would delay that acknowledgement by up to 40 ms: it goes now.
    const int now = 1;
    setsockopt(mosquitto_socket(client.get()), IPPROTO_TCP, TCP_QUICKACK, &now, sizeof now);
    // What the packets read called for (acknowledgements, states) leaves at once.
    if (mosquitto_want_write(client.get()))
        Writable();
}

void BrokerLink::Writable() {
    Check(mosquitto_loop_write(client.get(), 1), "writing to the broker");
}

void BrokerLink::Tick() {
    const Clock::time_point now = Clock::now();
    switch (state) {
    case State::Waiting:
        if (now >= nextAttempt)
            Connect();
        return;
    case State::Connecting:
    case State::Handshake:
        if (now >= attemptEnd) {
            Lost("connecting to " + Address() + " timed out: no answer within " +
                 std::to_string(config->ConnectTimeout) + " s");
            attempt.reset();
            DropFailedClient();
        }
        return;
    case State::Connected:
        break;
    }
    // A ping due for silence from the broker is sent now, which resets libmosquitto's count.
    if (now >= lastRead + std::chrono::seconds(config->Keepalive + 1))
        lastRead = now;
    lastTick = now;
    Check(mosquitto_loop_misc(client.get()), "keeping the connection alive");
    DropFailedClient();
}

void BrokerLink::Check(int result, const char* what) {
    if (state == State::Waiting)
        return; // a callback has already taken the link down
    if (result != MOSQ_ERR_SUCCESS)
        Lost(std::string(what) + ": " +
             (result == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(result)));
    else if (mosquitto_socket(client.get()) < 0)
        Lost(what);
}

void BrokerLink::DropFailedClient() {
    if (state == State::Waiting)
        client.reset();
}

std::string BrokerLink::Address() const {
    return config->Host + ":" + std::to_string(config->Port);
}

void BrokerLink::Publish(const std::string& topic, const std::string& payload, bool retain) {
    if (state != State::Connected)
        return;
    int messageId = 0;
    const int result =
        mosquitto_publish(client.get(), &messageId, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), QualityOfService, retain);
    if (result == MOSQ_ERR_SUCCESS)
        ++unacknowledged;
    else
        Log(LogLevel::Error,
            "cannot publish to " + Printable(topic) + ": " + mosquitto_strerror(result));
}

void BrokerLink::Finish(std::chrono::milliseconds timeout) {
    // An attempt under way is given up: nothing was published on it.
    attempt.reset();
    if (state != State::Connected)
        return;
    const Clock::time_point end = Clock::now() + timeout;
    bool disconnecting = false;
    while (state != State::Waiting && Clock::now() < end) {
        if (unacknowledged <= 0 && !disconnecting) {
            mosquitto_disconnect(client.get());
            disconnecting = true;
        }
        pollfd watched = {Descriptor(), Events(), 0};
        if (watched.fd < 0)
            break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        if (poll(&watched, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0)
            continue;
        if (watched.revents & POLLOUT)
            Writable();
        if (state != State::Waiting && (watched.revents & (POLLIN | POLLHUP | POLLERR)))
            Readable();
    }
}

void BrokerLink::Connect() {
    const Clock::time_point now = Clock::now();
    lastRead = lastTick = now;
    attemptEnd = now + std::chrono::seconds(config->ConnectTimeout);
    state = State::Connecting;
    std::string error = client ? std::string() : NewClient();
    if (error.empty()) {
        auto started = std::make_unique<ConnectAttempt>();
        error = started->Start(client.get(), config->Host, config->Port, config->Keepalive);
        if (error.empty()) {
            client.release(); // the attempt's thread owns it now
            attempt = std::move(started);
            return;
        }
    }
    Lost("cannot connect to " + Address() + ": " + error);
    DropFailedClient();
}

void BrokerLink::Lost(const std::string& why) {
    if (state == State::Waiting)
        return;
    if (state == State::Connected && Clock::now() - connectedSince >= StableConnection)
        backoff = std::chrono::seconds(1);
    state = State::Waiting;
    unacknowledged = 0;
    Log(LogLevel::Warning, why + "; next attempt in " + std::to_string(backoff.count()) + " s");
    nextAttempt = Clock::now() + backoff;
    backoff = std::min(backoff * 2, LongestBackoff);
}

void BrokerLink::OnConnect(mosquitto*, void* self, int result) {
    auto& link = *static_cast<BrokerLink*>(self);
    if (result != 0) {
        link.credentialsRefused = IsCredentialRefusal(result);
        link.Lost("the broker refused the connection: " + ConnackText(result));
        return;
    }
    link.state = State::Connected;
    link.connectedSince = Clock::now();
    Log(LogLevel::Notice, "connected to " + link.Address());
    if (link.passwordInClear && !PeerIsLoopback(mosquitto_socket(link.client.get())))
        Log(LogLevel::Warning, "warning: the password went to " + link.config->Host +
                                   " without TLS, readable by anyone "
                                   "on the way; set CAFile to encrypt the connection");
    for (const std::string& filter : link.subscriptions)
        mosquitto_subscribe(link.client.get(), nullptr, filter.c_str(), QualityOfService);
    link.handlers.Connected();
}

void BrokerLink::OnDisconnect(mosquitto*, void* self, int result) {
    auto& link = *static_cast<BrokerLink*>(self);
    if (result == MOSQ_ERR_SUCCESS)
        link.state = State::Waiting; // our own disconnect
    else if (result == MQTT_RC_SESSION_TAKEN_OVER)
        link.Lost("taken over: another client connected with the client id \"" +
                  Printable(link.config->ClientId) + "\", and the broker ended this connection");
    else if (result == MOSQ_ERR_KEEPALIVE)
        link.Lost("connection to the broker lost: no answer to the keepalive ping");
    else if (result >= 128) // a reason the broker gave in its DISCONNECT
        link.Lost(std::string("the broker ended the connection: ") +
                  mosquitto_reason_string(result));
    else
        link.Lost("connection to the broker lost");
}

void BrokerLink::OnPublish(mosquitto*, void* self, int) {
    --static_cast<BrokerLink*>(self)->unacknowledged;
}

void BrokerLink::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    const std::string payload = message->payload
                                    ? std::string(static_cast<const char*>(message->payload),
                                                  static_cast<size_t>(message->payloadlen))
                                    : std::string();
    static_cast<BrokerLink*>(self)->handlers.Message(message->topic, payload, message->retain);
}

} // namespace pellora

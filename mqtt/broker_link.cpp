// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/broker_link.h"

#include "common/ascii.h"
#include "platform/log.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>

namespace pellora {

namespace {

constexpr int QualityOfService = 1;
const std::chrono::seconds LongestBackoff{60};
// The broker ends a connection this soon after accepting it when another client connects
// with the same id, each taking it back in turn: the wait then keeps growing.
const std::chrono::seconds StableConnection{10};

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
    const int code = ConnackCode(result);
    return code != 0 ? mosquitto_connack_string(code) : mosquitto_reason_string(result);
}

// The result of a CONNACK that no new attempt can change.
bool IsCredentialRefusal(int result) {
    const int code = ConnackCode(result);
    return code == CONNACK_REFUSED_BAD_USERNAME_PASSWORD || code == CONNACK_REFUSED_NOT_AUTHORIZED;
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

} // namespace

BrokerLink::BrokerLink() = default;

BrokerLink::~BrokerLink() {
    if (client)
        mosquitto_destroy(client);
}

std::string BrokerLink::Configure(const BridgeConfig& config, const std::string& password,
                                  const std::string& willTopic,
                                  std::vector<std::string> subscriptionList, Handlers handlerSet) {
    host = config.Host;
    port = config.Port;
    keepalive = config.Keepalive;
    clientId = config.ClientId;
    subscriptions = std::move(subscriptionList);
    handlers = std::move(handlerSet);
    passwordInClear = !config.PasswordFile.empty() && config.CAFile.empty();
    // A clean session on each connection: a command sent while the bridge was away is never
    // carried out later.
    client = mosquitto_new(config.ClientId.c_str(), true, this);
    if (!client)
        return "cannot create an MQTT client";
    // MQTT 5, to tell the broker the longest packet the bridge takes.
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // A state follows its command's acknowledgement at once: no waiting for the peer's ACK.
    mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(client, OnConnect);
    mosquitto_disconnect_callback_set(client, OnDisconnect);
    mosquitto_publish_callback_set(client, OnPublish);
    mosquitto_message_callback_set(client, OnMessage);
    if (mosquitto_will_set(client, willTopic.c_str(), 7, "offline", QualityOfService, true) !=
        MOSQ_ERR_SUCCESS)
        return "cannot set the last will";
    if (!config.User.empty() &&
        mosquitto_username_pw_set(client, config.User.c_str(),
                                  config.PasswordFile.empty() ? nullptr : password.c_str()) !=
            MOSQ_ERR_SUCCESS)
        return "cannot set the user name";
    if (!config.CAFile.empty()) {
        const int result =
            mosquitto_tls_set(client, config.CAFile.c_str(), nullptr,
                              config.CertFile.empty() ? nullptr : config.CertFile.c_str(),
                              config.KeyFile.empty() ? nullptr : config.KeyFile.c_str(), nullptr);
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
    return state == State::Waiting ? -1 : mosquitto_socket(client);
}

bool BrokerLink::WantsWrite() const {
    return state != State::Waiting && mosquitto_want_write(client);
}

int BrokerLink::MillisecondsToNextTick() const {
    const Clock::time_point now = Clock::now();
    Clock::time_point due = nextAttempt;
    if (state != State::Waiting)
        // libmosquitto counts whole seconds: one more makes sure its keepalive is due.
        // At most one tick a second, even while a ping waits in a full send buffer.
        due = std::max(std::min(LastSent(), lastRead) + std::chrono::seconds(keepalive + 1),
                       lastTick + std::chrono::seconds(1));
    if (due <= now)
        return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
}

// libmosquitto writes inside most calls, so only the socket knows when it last sent.
BrokerLink::Clock::time_point BrokerLink::LastSent() const {
    tcp_info info = {};
    socklen_t length = sizeof info;
    if (getsockopt(mosquitto_socket(client), IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return lastTick; // not TCP: woken once a keepalive period at least
    return Clock::now() - std::chrono::milliseconds(info.tcpi_last_data_sent);
}

void BrokerLink::Readable() {
    lastRead = Clock::now();
    Check(mosquitto_loop_read(client, 1), "reading from the broker");
    if (state == State::Waiting)
        return;
    // A broker at its defaults holds back its next packet until the last one is acknowledged
    // (Nagle), and the kernel would delay that acknowledgement by up to 40 ms: it goes now.
    const int now = 1;
    setsockopt(mosquitto_socket(client), IPPROTO_TCP, TCP_QUICKACK, &now, sizeof now);
    // What the packets read called for (acknowledgements, states) leaves at once.
    if (mosquitto_want_write(client))
        Writable();
}

void BrokerLink::Writable() {
    Check(mosquitto_loop_write(client, 1), "writing to the broker");
}

void BrokerLink::Tick() {
    if (state == State::Waiting) {
        if (Clock::now() >= nextAttempt)
            Connect();
        return;
    }
    // A ping due for silence from the broker is sent now, which resets libmosquitto's count.
    const Clock::time_point now = Clock::now();
    if (now >= lastRead + std::chrono::seconds(keepalive + 1))
        lastRead = now;
    lastTick = now;
    Check(mosquitto_loop_misc(client), "keeping the connection alive");
}

void BrokerLink::Check(int result, const char* what) {
    if (state == State::Waiting)
        return; // a callback has already taken the link down
    if (result != MOSQ_ERR_SUCCESS)
        Lost(std::string(what) + ": " +
             (result == MOSQ_ERR_ERRNO ? "system error" : mosquitto_strerror(result)));
    else if (mosquitto_socket(client) < 0)
        Lost(what);
}

void BrokerLink::Publish(const std::string& topic, const std::string& payload, bool retain) {
    if (state != State::Connected)
        return;
    int messageId = 0;
    const int result =
        mosquitto_publish(client, &messageId, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), QualityOfService, retain);
    if (result == MOSQ_ERR_SUCCESS)
        ++unacknowledged;
    else
        Log(LogLevel::Error,
            "cannot publish to " + Printable(topic) + ": " + mosquitto_strerror(result));
}

void BrokerLink::Finish(std::chrono::milliseconds timeout) {
    if (state != State::Connected)
        return;
    const Clock::time_point end = Clock::now() + timeout;
    bool disconnecting = false;
    while (state != State::Waiting && Clock::now() < end) {
        if (unacknowledged <= 0 && !disconnecting) {
            mosquitto_disconnect(client);
            disconnecting = true;
        }
        pollfd watched = {mosquitto_socket(client),
                          static_cast<short>(POLLIN | (mosquitto_want_write(client) ? POLLOUT : 0)),
                          0};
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
    lastRead = lastTick = Clock::now();
    // Only a connection made with its properties tells the broker the longest packet: its TCP
    // connection is made while the bridge waits.
    mosquitto_property* properties = nullptr;
    int result = mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                              static_cast<uint32_t>(LongestPacket));
    if (result == MOSQ_ERR_SUCCESS)
        result =
            mosquitto_connect_bind_v5(client, host.c_str(), port, keepalive, nullptr, properties);
    mosquitto_property_free_all(&properties);
    if (result != MOSQ_ERR_SUCCESS) {
        state = State::Connecting;
        Lost("cannot connect to " + host + ":" + std::to_string(port) + ": " +
             (result == MOSQ_ERR_ERRNO ? "connection refused or unreachable"
                                       : mosquitto_strerror(result)));
        return;
    }
    state = State::Connecting;
}

void BrokerLink::Lost(const std::string& why) {
    if (state == State::Waiting)
        return;
    std::string text = why;
    if (state == State::Connected) {
        const auto lasted = Clock::now() - connectedSince;
        if (lasted >= StableConnection) {
            backoff = std::chrono::seconds(1);
        } else {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.1f",
                          std::chrono::duration<double>(lasted).count());
            text += std::string(" ") + seconds +
                    " s after it was accepted, as when another client connects with client id "
                    "\"" +
                    clientId + "\"";
        }
    }
    state = State::Waiting;
    unacknowledged = 0;
    Log(LogLevel::Warning, text + "; next attempt in " + std::to_string(backoff.count()) + " s");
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
    Log(LogLevel::Notice, "connected to " + link.host + ":" + std::to_string(link.port));
    if (link.passwordInClear && !PeerIsLoopback(mosquitto_socket(link.client)))
        Log(LogLevel::Warning, "warning: the password went to " + link.host +
                                   " without TLS, readable by anyone "
                                   "on the way; set CAFile to encrypt the connection");
    for (const std::string& filter : link.subscriptions)
        mosquitto_subscribe(link.client, nullptr, filter.c_str(), QualityOfService);
    link.handlers.Connected();
}

void BrokerLink::OnDisconnect(mosquitto*, void* self, int result) {
    auto& link = *static_cast<BrokerLink*>(self);
    if (result != 0)
        link.Lost("connection to the broker lost");
    else
        link.state = State::Waiting;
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

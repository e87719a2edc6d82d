// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/broker_link.h"

#include "mqtt/log.h"

#include <mosquitto.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

namespace pellora {

namespace {

constexpr int QualityOfService = 1;
const std::chrono::seconds LongestBackoff{60};

// The result of a CONNACK that no new attempt can change.
bool IsCredentialRefusal(int result) {
    return result == 4 || result == 5; // bad user name or password; not authorised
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
    subscriptions = std::move(subscriptionList);
    handlers = std::move(handlerSet);
    // A lasting session: the broker keeps commands sent while the bridge is away.
    client = mosquitto_new(config.ClientId.c_str(), false, this);
    if (!client)
        return "cannot create an MQTT client";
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
        Log("cannot publish to " + Printable(topic) + ": " + mosquitto_strerror(result));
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
    const int result = everConnected
                           ? mosquitto_reconnect_async(client)
                           : mosquitto_connect_async(client, host.c_str(), port, keepalive);
    if (result != MOSQ_ERR_SUCCESS) {
        state = State::Connecting;
        Lost("cannot connect to " + host + ":" + std::to_string(port) + ": " +
             (result == MOSQ_ERR_ERRNO ? "connection refused or unreachable"
                                       : mosquitto_strerror(result)));
        return;
    }
    everConnected = true;
    state = State::Connecting;
}

void BrokerLink::Lost(const std::string& why) {
    if (state == State::Waiting)
        return;
    if (state == State::Connected)
        backoff = std::chrono::seconds(1);
    state = State::Waiting;
    unacknowledged = 0;
    Log(why + "; next attempt in " + std::to_string(backoff.count()) + " s");
    nextAttempt = Clock::now() + backoff;
    backoff = std::min(backoff * 2, LongestBackoff);
}

void BrokerLink::OnConnect(mosquitto*, void* self, int result) {
    auto& link = *static_cast<BrokerLink*>(self);
    if (result != 0) {
        link.credentialsRefused = IsCredentialRefusal(result);
        link.Lost("the broker refused the connection: " +
                  std::string(mosquitto_connack_string(result)));
        return;
    }
    link.state = State::Connected;
    link.backoff = std::chrono::seconds(1);
    Log("connected to " + link.host + ":" + std::to_string(link.port));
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

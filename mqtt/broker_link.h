// SPDX-License-Identifier: GPL-3.0-or-later
// The connection to the broker over libmosquitto's non-blocking socket interface, driven by
// the program's own poll loop: the link says which descriptor to watch and until when to
// sleep, and does its work when woken. Each attempt to connect gets ConnectTimeout to be
// answered; lost connections are made again with backoff.
#pragma once

#include "mqtt/bridge_config.h"
#include "mqtt/message_sink.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace pellora {

// The longest packet the broker may send, told it on each connection (MQTT 5): it drops
// larger messages for the bridge rather than send them.
constexpr size_t LongestPacket = 256 * 1024;

class ConnectAttempt;

class BrokerLink : public MessageSink {
public:
    using Clock = std::chrono::steady_clock;
    struct Handlers {
        std::function<void()> Connected;
        std::function<void(const std::string& topic, const std::string& payload, bool retained)>
            Message;
    };

    BrokerLink();
    ~BrokerLink() override;
    BrokerLink(const BrokerLink&) = delete;
    BrokerLink& operator=(const BrokerLink&) = delete;

    // Keeps identity, last will, credentials and TLS for every attempt; an error text when
    // libmosquitto refuses them, empty on success.
    std::string Configure(const BridgeConfig& config, const std::string& password,
                          const std::string& willTopic, std::vector<std::string> subscriptions,
                          Handlers handlers);
    // The first connection attempt; later ones follow by themselves.
    void Start();

    // The descriptor to watch (the attempt's while it connects, then the socket), -1 while
    // there is none; and the events to watch it for.
    int Descriptor() const;
    short Events() const;
    // When Tick has work: the next attempt, an attempt's time-out, or a keepalive.
    std::optional<Clock::time_point> Deadline() const;
    // The descriptor became ready with these poll events.
    void Ready(short events);
    void Tick();

    // The broker refused our credentials: trying again would not help.
    bool CredentialsRefused() const { return credentialsRefused; }

    void Publish(const std::string& topic, const std::string& payload, bool retain) override;
    // Delivers what was published (bounded by timeout), then disconnects cleanly.
    void Finish(std::chrono::milliseconds timeout);

private:
    // Waiting: for the next attempt. Connecting: the attempt's thread connects. Handshake: the
    // socket is up, the broker's CONNACK is awaited.
    enum class State { Waiting, Connecting, Handshake, Connected };
    struct ClientDeleter {
        void operator()(mosquitto* client) const;
    };

    static void OnConnect(mosquitto*, void* self, int result);
    static void OnDisconnect(mosquitto*, void* self, int result);
    static void OnPublish(mosquitto*, void* self, int messageId);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);

    // A client with identity, will, credentials and TLS set; an error text when it cannot be.
    std::string NewClient();
    void Connect();
    void Attempted();
    void Readable();
    void Writable();
    // After a failed attempt or a lost connection: the next attempt waits, 1 s doubling to 60 s;
    // back to 1 s once a connection has lasted.
    void Lost(const std::string& why);
    void Check(int result, const char* what);
    // What is left of a client that failed goes once no libmosquitto call is under way.
    void DropFailedClient();
    std::string Address() const;
    Clock::time_point LastSent() const;

    std::unique_ptr<mosquitto, ClientDeleter> client;
    std::unique_ptr<ConnectAttempt> attempt;
    const BridgeConfig* config = nullptr;
    std::string password;
    std::string willTopic;
    std::vector<std::string> subscriptions;
    Handlers handlers;
    State state = State::Waiting;
    // A password goes to the broker, and no TLS protects it.
    bool passwordInClear = false;
    bool credentialsRefused = false;
    std::chrono::seconds backoff{1};
    Clock::time_point nextAttempt;
    Clock::time_point attemptEnd;
    Clock::time_point connectedSince;
    Clock::time_point lastRead;
    Clock::time_point lastTick;
    int unacknowledged = 0;
};

} // namespace pellora

// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge's pure logic: serial numbers in topics, topic parsing, the discovery JSON, the
// configuration reader and the poll loop's timeout.
#include "mqtt/bridge_config.h"
#include "mqtt/discovery.h"
#include "mqtt/poll_timeout.h"
#include "mqtt/topics.h"

#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <optional>
#include <string>

namespace pellora {

namespace {

// Each case is checked both ways: escaping the serial gives the expected level, and unescaping
// that level gives the serial back, so the escape must be reversible. Letters, digits and dash
// pass through unchanged. The other bytes in the cases become an underscore plus two uppercase hex
// digits; for example, "/" in "a/b" gives "a_2Fb". This includes underscore itself, NUL, DEL,
// bytes above 0x7F, "$", space and the MQTT wildcards. Because "_" is itself escaped, an
// underscore in a level always starts an escape.
TEST(SerialEscaping, KeepsLettersDigitsAndDashAndEscapesTheRest) {
    const struct {
        std::string serial;
        std::string escaped;
    } cases[] = {
        {"KV000001", "KV000001"}, {"a-b", "a-b"},
        {"a/b", "a_2Fb"},         {"_", "_5F"},
        {"+#", "_2B_23"},         {"KV01  ", "KV01_20_20"},
        {"\x01\x7f", "_01_7F"},   {"\xe9", "_E9"},
        {"$SYS", "_24SYS"},       {std::string("a\0b", 3), "a_00b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeSerial(c.serial), c.escaped) << c.serial;
        EXPECT_EQ(UnescapeSerial(c.escaped), c.serial) << c.escaped;
    }
}

// None of these levels is produced by EscapeSerial, so unescaping must fail. They are: empty; a
// lone or cut-off escape; lowercase or non-hex digits; an escape of a character that is kept as it
// is ("KV_30"); a raw "/" or space; and a trailing "_". Refusing non-canonical forms keeps one
// topic level to one serial.
TEST(SerialUnescaping, RefusesWhatNoSerialEscapesTo) {
    for (const char* level : {"", "_", "_2", "_2f", "_GG", "KV_30", "a/b", "a b", "a_5Fb_"})
        EXPECT_EQ(UnescapeSerial(level), std::nullopt) << level;
}

// CommandSerial accepts only prefix/node/<one escaped level>/set for this TopicNames' node. Each
// of these yields nullopt: another node, another last level, an extra or empty level, a missing
// level, a non-canonical escape, or a first level that merely ends in the prefix.
TEST(TopicNames, CommandAndDiscoveryTopicsNameOneSerialOfThisNode) {
    const TopicNames topics{"pellora", "node1", "homeassistant"};
    const struct {
        std::string topic;
        std::optional<std::string> serial;
    } commands[] = {
        {"pellora/node1/KV000001/set", "KV000001"},
        {"pellora/node1/a_2Fb/set", "a/b"},
        {"pellora/node2/KV000001/set", std::nullopt},
        {"pellora/node1/KV000001/state", std::nullopt},
        {"pellora/node1/a/b/set", std::nullopt},
        {"pellora/node1//set", std::nullopt},
        {"pellora/node1/set", std::nullopt},
        {"pellora/node1/KV_30/set", std::nullopt},
        {"xpellora/node1/KV000001/set", std::nullopt},
    };
    for (const auto& c : commands)
        EXPECT_EQ(topics.CommandSerial(c.topic), c.serial) << c.topic;
    // DiscoverySerial needs the discovery prefix, the "switch" level and a level starting
    // "pellora_". State and DiscoveryConfig build the topics with the same escape the parsers
    // undo.
    EXPECT_EQ(topics.DiscoverySerial("homeassistant/switch/pellora_a_2Fb/config"), "a/b");
    EXPECT_EQ(topics.DiscoverySerial("homeassistant/switch/other_KV1/config"), std::nullopt);
    EXPECT_EQ(topics.DiscoverySerial("homeassistant/light/pellora_KV1/config"), std::nullopt);
    EXPECT_EQ(topics.State("a/b"), "pellora/node1/a_2Fb/state");
    EXPECT_EQ(topics.DiscoveryConfig("a/b"), "homeassistant/switch/pellora_a_2Fb/config");
}

// A prefix may span several levels. It may not have an empty level, a leading or trailing slash, a
// wildcard, whitespace, a leading "$" or non-ASCII bytes; dot, dash and underscore are allowed. A
// level is additionally refused if it holds "/".
TEST(TopicNames, PrefixesAndLevels) {
    for (const char* good : {"pellora", "home/pellora", "a-b_c.d"})
        EXPECT_TRUE(IsTopicPrefix(good)) << good;
    for (const char* bad : {"", "$SYS", "a//b", "a/", "/a", "a+", "a#", "a b", "a\tb", "\xc3\xa9"})
        EXPECT_FALSE(IsTopicPrefix(bad)) << bad;
    EXPECT_TRUE(IsTopicLevel("host.example"));
    EXPECT_FALSE(IsTopicLevel("a/b"));
}

TEST(DiscoveryPayload, EscapesQuotesBackslashesAndControlCharacters) {
    const TopicNames topics{"pellora", "node1", "homeassistant"};
    const struct {
        std::string name;
        const char* json; // the device's name as the payload writes it
    } cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\t\x01\x1f", "\"\\n\\t\\u0001\\u001f\""},
        {"\xc3\xa9\x7f", "\"\xc3\xa9\x7f\""},
    };
    for (const auto& c : cases) {
        SwitchDescription description;
        description.Name = c.name;
        const std::string payload = DiscoveryPayload(topics, "KV1", description);
        EXPECT_NE(payload.find("\"device\":{\"identifiers\":[\"pellora_KV1\"],\"name\":" +
                               std::string(c.json) + ","),
                  std::string::npos)
            << payload;
        // The entity's own "name" is written as JSON null whatever the description's name is.
        EXPECT_NE(payload.find("\"name\":null,"), std::string::npos) << payload;
    }
}

// IsOwnConfig accepts a payload only if it is a JSON object whose "state_topic" is a string equal
// to this node's state topic for that serial. A payload from another node, for another serial,
// with the topic inside an array, as a top-level array, as truncated JSON or empty is not this
// node's.
TEST(ConfigOwnership, OnlyAConfigThatNamesThisNodesStateTopicOfTheSwitch) {
    const TopicNames topics{"pellora", "node1", "homeassistant"};
    const std::string ours = DiscoveryPayload(topics, "KV1", SwitchDescription());
    const TopicNames other{"pellora", "node2", "homeassistant"};
    const struct {
        std::string payload;
        bool own;
    } cases[] = {
        {ours, true},
        {DiscoveryPayload(other, "KV1", SwitchDescription()), false},
        {DiscoveryPayload(topics, "KV2", SwitchDescription()), false},
        {"{\"state_topic\":\"pellora/node1/KV1/state\"}", true},
        {"{\"state_topic\":[\"pellora/node1/KV1/state\"]}", false},
        {"[\"pellora/node1/KV1/state\"]", false},
        {"{\"state_topic\":\"pellora/node1/KV1/state\"", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsOwnConfig(topics, "KV1", c.payload), c.own) << c.payload;
}

// The check on error is a prefix match, so the message may carry more text after the expected
// part.
struct ConfigCase {
    const char* text;
    const char* error; // expected text of the error after the file name, empty for none
};

// Supplies a fixed path, plus the host name, user name and machine key that the defaults are built
// from. The result is empty on success and the error text otherwise.
std::string Parse(const std::string& text, BridgeConfig& config,
                  const std::string& hostName = "host1",
                  const std::string& machineKey = "5e0f2a9d") {
    return ParseBridgeConfig("/etc/pellora/mqtt.conf", text, {hostName, "alice", machineKey},
                             config);
}

TEST(BridgeConfigReader, ErrorsNameTheFileTheLineAndTheKey) {
    const ConfigCase cases[] = {
        {"[Broker]\nHots=x\n", ":2: unknown key \"Hots\" in [Broker]"},
        {"; comment\n\n[Bridge]\r\nNode=a\r\nIncluded=x\r\n",
         ":5: unknown key \"Included\" in [Bridge]"},
        {"[Brocker]\n", ":1: unknown section [Brocker]"},
        {"[Broker]\n[broker]\n", ":2: section [broker] is given twice"},
        {"[Broker]\nPort=1\nport=2\n", ":3: key \"port\" is given twice in [Broker]"},
        {"Port=1\n", ":1: key \"Port\" outside any section"},
        {"[Broker]\njunk\n", ":2: not a key line"},
        {"[Broker\n", ":1: section header without \"]\""},
        {"[Broker]\nPort=0\n", ":2: key \"Port\": must be a number from 1 to 65535"},
        {"[Broker]\nPort=0x10\n", ":2: key \"Port\": must be a number"},
        {"[Broker]\nKeepalive=4\n", ":2: key \"Keepalive\": must be a number from 5 to 65535"},
        {"[Broker]\nHost=\n", ":2: key \"Host\": must not be empty"},
        {"[Bridge]\nNode=a/b\n", ":2: key \"Node\": must be one topic level"},
        {"[Bridge]\nPrefix=$SYS\n", ":2: key \"Prefix\": must be topic levels"},
        {"[Bridge]\nDiscoveryPrefix=a//b\n", ":2: key \"DiscoveryPrefix\": must be topic levels"},
        {"[Bridge]\nBirthTopic=ha/#\n", ":2: key \"BirthTopic\": must be topic levels"},
        {"[Bridge]\nInclude=KV1,,KV2\n", ":2: key \"Include\": must be serial numbers"},
        {"[Switch KV1]\nStartState=maybe\n",
         ":2: key \"StartState\": must be off, on or unchanged"},
        {"[Switch KV1]\nState=on\n", ":2: unknown key \"State\" in [Switch KV1]"},
        {"[Switch]\n", ":1: section [Switch] names no serial number"},
        {"[Broker]\nCAFile=ca\nCertFile=c\n", ":3: CertFile and KeyFile must be given together"},
        {"[Broker]\nKeyFile=k\n", ":2: CertFile and KeyFile must be given together"},
        {"[Broker]\nCertFile=c\nKeyFile=k\n", ":2: CertFile needs CAFile"},
        {"[Broker]\n\nPasswordFile=p\n", ":3: PasswordFile needs User"},
        {"[Bridge]\nMinimumInterval=600001\n",
         ":2: key \"MinimumInterval\": must be a number from 0 to 600000"},
        {"[Switch KV1]\nMinimumInterval=-1\n",
         ":2: key \"MinimumInterval\": must be a number from 0 to 600000"},
        {"[Switch KV1]\nMinimumInterval=600001\n",
         ":2: key \"MinimumInterval\": must be a number from 0 to 600000"},
        {"[Switch KV1]\nCycleOffTime=0\n",
         ":2: key \"CycleOffTime\": must be a number of seconds from 1 to 86400"},
        {"[Switch KV1]\nCycleOffTime=86401\n",
         ":2: key \"CycleOffTime\": must be a number of seconds from 1 to 86400"},
        {"[Switch KV1]\nCycleOffTime=5s\n",
         ":2: key \"CycleOffTime\": must be a number of seconds from 1 to 86400"},
        {"[Bridge]\nCycleOffTime=5\n", ":2: unknown key \"CycleOffTime\" in [Bridge]"},
        {"[Bridge]\nConnectTimeout=0\n",
         ":2: key \"ConnectTimeout\": must be a number from 1 to 600"},
    };
    for (const ConfigCase& c : cases) {
        BridgeConfig config;
        const std::string error = Parse(c.text, config);
        // rfind with position 0 can only match at the start, so comparing its result to 0 is a
        // starts-with test.
        EXPECT_EQ(error.rfind("/etc/pellora/mqtt.conf" + std::string(c.error), 0), 0u)
            << c.text << "\ngave: " << error;
    }
}

// A NUL in a key or a value fails the whole file with its own message, naming the line. The
// explicit lengths (18, 22 and 17) are needed because building the string from the literal alone
// would stop at the first NUL.
TEST(BridgeConfigReader, ANulByteInAKeyOrValueIsAnErrorNamingTheLine) {
    const std::string texts[] = {
        std::string("[Bridge]\nNode=a\0b\n", 18),
        std::string("[Broker]\nUser=bridge\0\n", 22),
        std::string("[Broker]\nHost\0=x\n", 17),
    };
    for (const std::string& text : texts) {
        BridgeConfig config;
        EXPECT_EQ(Parse(text, config), "/etc/pellora/mqtt.conf:2: holds a NUL byte") << text;
    }
}

// An empty file is valid and yields all defaults. Node defaults to the host name. ClientId joins
// "pellora-mqtt", the host, the user and the machine key with dashes. Without a machine key, that
// part and its dash are left out. A host name with a space cannot be a topic level, so with no
// Node given the file is refused with a hint.
TEST(BridgeConfigReader, DefaultsComeFromTheHostAndTheUser) {
    BridgeConfig config;
    ASSERT_EQ(Parse("", config), "");
    EXPECT_EQ(config.Host, "localhost");
    EXPECT_EQ(config.Port, 1883);
    EXPECT_EQ(config.Keepalive, 60);
    EXPECT_EQ(config.Node, "host1");
    // Two machines given one file connect with ids of their own.
    EXPECT_EQ(config.ClientId, "pellora-mqtt-host1-alice-5e0f2a9d");
    EXPECT_EQ(config.ConnectTimeout, 10);
    EXPECT_EQ(config.Prefix, "pellora");
    EXPECT_EQ(config.DiscoveryPrefix, "homeassistant");
    EXPECT_EQ(config.BirthTopic, "homeassistant/status");
    EXPECT_TRUE(config.Serves("KV000001"));
    EXPECT_EQ(config.SettingsOf("KV000001").StartState, PresetState::Unchanged);
    EXPECT_EQ(config.SettingsOf("KV000001").EndState, PresetState::Unchanged);
    // A switch without its own section gets a 1000 ms interval and a 5 s cycle off time.
    EXPECT_EQ(config.SettingsOf("KV000001").MinimumInterval, std::chrono::milliseconds(1000));
    EXPECT_EQ(config.CycleOffTimeOf("KV000001"), std::chrono::seconds(5));

    BridgeConfig withoutMachineId;
    ASSERT_EQ(Parse("", withoutMachineId, "host1", ""), "");
    EXPECT_EQ(withoutMachineId.ClientId, "pellora-mqtt-host1-alice");

    BridgeConfig unusable;
    EXPECT_NE(Parse("", unusable, "a host").find("set Node in [Bridge]"), std::string::npos);
}

// Sections and keys are matched regardless of case, and spaces around keys, values and Include's
// comma-separated items are trimmed. Once Include is given, only listed serials are served, and
// Exclude removes KV2 even though it is included. A state may be written as "0" for off, or in any
// case, such as "Unchanged".
TEST(BridgeConfigReader, EveryKeyIsRead) {
    BridgeConfig config;
    ASSERT_EQ(
        Parse("[broker]\n host = broker.example \nPort=8883\nClientId=me\nKeepalive=30\n"
              "CAFile=ca.pem\nCertFile=/etc/ssl/c.pem\nKeyFile=k.pem\nUser=bridge\n"
              "PasswordFile=secret\n[Bridge]\nNode=rack1\nPrefix=home/pellora\n"
              "DiscoveryPrefix=ha\nBirthTopic=hass/status\nInclude=KV1, KV2 ,KV3\nExclude=KV2\n"
              "MinimumInterval=250\nConnectTimeout=3\n"
              "[Switch KV1]\nStartState=on\nEndState=0\nMinimumInterval=0\n"
              "CycleOffTime=86400\n[switch KV3]\nEndState=Unchanged\n",
              config),
        "");
    EXPECT_EQ(config.Host, "broker.example");
    EXPECT_EQ(config.Port, 8883);
    EXPECT_EQ(config.ClientId, "me");
    EXPECT_EQ(config.Keepalive, 30);
    // Relative file paths are taken from the configuration file's folder; absolute ones are kept
    // as given.
    EXPECT_EQ(config.CAFile, "/etc/pellora/ca.pem"); // beside the configuration file
    EXPECT_EQ(config.CertFile, "/etc/ssl/c.pem");
    EXPECT_EQ(config.KeyFile, "/etc/pellora/k.pem");
    EXPECT_EQ(config.User, "bridge");
    EXPECT_EQ(config.PasswordFile, "/etc/pellora/secret");
    EXPECT_EQ(config.Node, "rack1");
    EXPECT_EQ(config.Prefix, "home/pellora");
    EXPECT_EQ(config.DiscoveryPrefix, "ha");
    EXPECT_EQ(config.BirthTopic, "hass/status");
    EXPECT_EQ(config.Include, (std::vector<std::string>{"KV1", "KV2", "KV3"}));
    EXPECT_TRUE(config.Serves("KV1"));
    EXPECT_FALSE(config.Serves("KV2"));
    EXPECT_FALSE(config.Serves("KV4"));
    EXPECT_EQ(config.SettingsOf("KV1").StartState, PresetState::On);
    EXPECT_EQ(config.SettingsOf("KV1").EndState, PresetState::Off);
    EXPECT_EQ(config.SettingsOf("KV3").StartState, PresetState::Unchanged);
    EXPECT_EQ(config.SettingsOf("KV3").EndState, PresetState::Unchanged);
    EXPECT_EQ(config.SettingsOf("KV1").MinimumInterval, std::chrono::milliseconds(0));
    // A switch section without MinimumInterval inherits the [Bridge] value of 250; KV1's own 0
    // overrides it.
    EXPECT_EQ(config.SettingsOf("KV3").MinimumInterval, std::chrono::milliseconds(250));
    EXPECT_EQ(config.CycleOffTimeOf("KV1"), std::chrono::seconds(86400));
    EXPECT_EQ(config.CycleOffTimeOf("KV3"), std::chrono::seconds(5));
    EXPECT_EQ(config.ConnectTimeout, 3);
}

// PollTimeout gives the poll timeout in milliseconds to the soonest deadline that is set. It
// returns -1 when no deadline is set, 0 once one has passed, and INT_MAX when the wait would not
// fit. Otherwise it rounds up; for example, deadlines of 2001 µs and 9 ms give 3.
TEST(PollTimeout, IsTheSoonestDeadlineRoundedUp) {
    using namespace std::chrono;
    const LoopClock::time_point now{};
    const auto at = [now](microseconds offset) -> std::optional<LoopClock::time_point> {
        return now + offset;
    };
    const struct {
        std::initializer_list<std::optional<LoopClock::time_point>> deadlines;
        int timeout;
    } cases[] = {
        {{}, -1},
        {{std::nullopt, std::nullopt}, -1},
        {{at(5000ms), std::nullopt, at(3000ms)}, 3000},
        // Rounded down it would wake just before its time and find nothing due.
        {{at(400us)}, 1},
        {{at(2001us), at(9ms)}, 3},
        {{at(-5s), at(1s)}, 0},
        {{at(hours(24 * 365 * 100))}, INT_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PollTimeout(now, c.deadlines), c.timeout);
    // DeadlineIn goes the other way: -1 means no deadline, and 250 means now plus 250 ms.
    EXPECT_EQ(DeadlineIn(-1, now), std::nullopt);
    EXPECT_EQ(DeadlineIn(250, now), now + 250ms);
}

} // namespace

} // namespace pellora

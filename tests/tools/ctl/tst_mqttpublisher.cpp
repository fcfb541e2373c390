// SPDX-License-Identifier: GPL-3.0-or-later
// The rules between log and the broker, on a manual clock with a fake broker: one
// connection for the log with the logger's will, stations' statuses that follow their
// modules, the bounded queue, outages said with their length, refusals counted, an
// end that publishes what is queued, then "offline", within its time, and Home
// Assistant's discovery configurations, retained and said again when it asks.
#include "fakeline.h"
#include "fakemqtt.h"
#include "mqtt/mqttpublisher.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <set>

namespace tqm::ctl {
namespace {

using namespace std::chrono_literals;
using test::FakeBroker;

MqttTarget target()
{
    MqttTarget target;
    target.host = "broker.plant";
    target.prefix = "plant/hall-b";
    return target;
}

// Keeps only the payloads, in the order the broker took them, so a test can compare the sequence
// said on one topic.
std::vector<std::string> payloads(const std::vector<FakeBroker::Received> &received)
{
    std::vector<std::string> texts;
    for (const FakeBroker::Received &message : received)
        texts.push_back(message.message.payload);
    return texts;
}

// The manual clock and fake broker are shared by every test; the publisher is made per test, by
// start or by a test that needs another setup.
class Publisher : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each time the publisher sleeps on the manual clock, the fake broker works through what
        // is pending, so waits inside start and finish see answers arrive without real time
        // passing.
        clock.whileAsleep = [this] { broker.run(); };
    }

    // Started, with the broker's answers in.
    bool start(std::vector<int> stations = {3, 7})
    {
        // Fields not named keep their defaults, among them the queue limit that the expected notes
        // show as 20000 rows.
        publisher = std::make_unique<MqttPublisher>(MqttPublisher::Setup{.target = target(),
                                                                         .password = "secret",
                                                                         .clientId = "logger",
                                                                         .stations = stations},
                                                    broker.maker(),
                                                    clock);
        // The stop predicate always answers false, so start never gives up for a stop; error
        // receives the text of a fault that stops the log.
        return publisher->start(error, [] { return false; });
    }
    // Each call drains the notes gathered so far, one per line, so a later call sees only newer
    // notes; tests call takeNotes alone to discard ones they do not check.
    std::string joinedNotes()
    {
        std::string text;
        for (const std::string &note : publisher->takeNotes())
            text += note + '\n';
        return text;
    }

    test::ManualClock clock;
    FakeBroker broker;
    std::unique_ptr<MqttPublisher> publisher;
    std::string error;
};

TEST_F(Publisher, OneConnectionForTheLogWhoseWillSaysTheLoggerIsGone)
{
    ASSERT_TRUE(start()) << error;
    // One settings entry means one connection; its will is set there, so the broker itself says
    // offline, retained, if the logger disappears.
    ASSERT_EQ(broker.settings().size(), 1u);
    const MqttLinkSettings &settings = broker.settings()[0];
    EXPECT_EQ(settings.clientId, "logger");
    EXPECT_EQ(settings.will.topic, "plant/hall-b/status");
    EXPECT_EQ(settings.will.payload, "offline");
    EXPECT_TRUE(settings.will.retain);
    EXPECT_EQ(settings.password, "secret");
    const auto said = broker.receivedOn("plant/hall-b/status");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].message.payload, "online");
    EXPECT_TRUE(said[0].message.retain);
    EXPECT_TRUE(broker.receivedOn("plant/hall-b/3/status").empty())
        << "a station's status waits for its first reading";
}

TEST_F(Publisher, AStationsStatusFollowsItsModuleAndIsSaidOnlyWhenItChanges)
{
    ASSERT_TRUE(start());
    // Station 3 reads answered, answered, unanswered, unanswered, answered: statuses go out only
    // at changes, online at the first, offline at the third and online at the fifth, while every
    // reading is a row, five in all.
    for (const bool answered : {true, true, false, false, true})
        publisher->publish(3, "row", answered);
    // Station 7's first reading is unanswered, so its first and only status is offline.
    publisher->publish(7, "row", false);
    EXPECT_EQ(payloads(broker.receivedOn("plant/hall-b/3/status")),
              (std::vector<std::string>{"online", "offline", "online"}));
    EXPECT_EQ(payloads(broker.receivedOn("plant/hall-b/7/status")),
              (std::vector<std::string>{"offline"}));
    for (const auto &said : broker.receivedOn("plant/hall-b/3/status"))
        EXPECT_TRUE(said.message.retain);
    EXPECT_EQ(broker.receivedOn("plant/hall-b/3/temperatures").size(), 5u);
}

// One row of the start table: how the fake broker misbehaves, whether start returns true, the text
// expected, and the manual time start spends.
struct StartCase
{
    const char *name;
    std::function<void(FakeBroker &)> arrange;
    bool goesOn;      // the log starts all the same
    const char *said; // the error, or the note of a log that goes on
    Micros waited;
};

// Names each parameter by its name field in googletest's output, in place of a dump of the
// struct's bytes.
void PrintTo(const StartCase &row, std::ostream *out)
{
    *out << row.name;
}

class Start : public Publisher, public ::testing::WithParamInterface<StartCase>
{};

TEST_P(Start, AFaultOfTheSetupStopsTheLogAndABrokerNotThereDoesNot)
{
    GetParam().arrange(broker);
    const SteadyTime before = clock.now();
    // A broker that cannot be reached or does not answer leaves the log going, with a note; a
    // refusal or a failed handshake makes start return false, with the text in error.
    EXPECT_EQ(start(), GetParam().goesOn);
    EXPECT_EQ(GetParam().goesOn ? joinedNotes() : error + '\n', GetParam().said);
    // Time spent on the manual clock: none when the connection is refused at once, the whole
    // connect wait when nothing answers, one poll interval when an answer came.
    EXPECT_EQ(clock.now() - before, GetParam().waited);
    EXPECT_TRUE(broker.receivedOn("plant/hall-b/status").empty()) << "no status said";
    // Destroying the publisher closes its single connection; as it never came up, the close
    // carries no goodbye.
    publisher.reset();
    ASSERT_EQ(broker.closed().size(), 1u);
    EXPECT_FALSE(broker.closed()[0].goodbye)
        << "a connection that never came up has nobody to say goodbye to";
}

// The last argument names each instance after its row's name field.
INSTANTIATE_TEST_SUITE_P(
    Table,
    Start,
    ::testing::Values(
        StartCase{"unreachable",
                  [](FakeBroker &broker) { broker.unreachable = "Connection refused"; },
                  true,
                  "cannot reach the MQTT broker at mqtt://broker.plant:1883 (Connection "
                  "refused); the log goes on, and its rows wait in the queue, up to 20000, "
                  "until the broker is reached\n",
                  0us},
        StartCase{"silent",
                  [](FakeBroker &broker) { broker.answers = false; },
                  true,
                  "cannot reach the MQTT broker at mqtt://broker.plant:1883 (no answer within "
                  "10 s); the log goes on, and its rows wait in the queue, up to 20000, until "
                  "the broker is reached\n",
                  MqttPublisher::kConnectWait},
        StartCase{"refused",
                  [](FakeBroker &broker) { broker.refusal = "not authorized"; },
                  false,
                  "the MQTT broker at mqtt://broker.plant:1883 refused the connection: not "
                  "authorized\n",
                  MqttPublisher::kPollInterval},
        StartCase{"handshakeFails",
                  [](FakeBroker &broker) { broker.failure = "the TLS handshake failed"; },
                  false,
                  "cannot reach the MQTT broker at mqtt://broker.plant:1883: the TLS handshake "
                  "failed\n",
                  MqttPublisher::kPollInterval}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Publisher, ABrokerReachedOnlyAfterTheStartGetsEveryRowAndTheStatuses)
{
    broker.unreachable = "Connection refused";
    ASSERT_TRUE(start());
    publisher->takeNotes();
    // Rows read while the broker cannot be reached are queued, three here; station 7's unanswered
    // reading also gives a status that waits for the broker.
    publisher->publish(3, "a", true);
    publisher->publish(7, "b", false);
    publisher->publish(3, "c", true);
    EXPECT_EQ(publisher->queued(), 3u);
    // Twenty seconds pass on the manual clock before the broker can be reached, and the note
    // counts the wait from the start: 20 s.
    clock.advance(20s);
    broker.unreachable.clear();
    // One run lets the publisher connect and flush: the queued rows of station 3 in order, the
    // logger's online and station 7's offline.
    broker.run();
    EXPECT_EQ(joinedNotes(),
              "the MQTT broker at mqtt://broker.plant:1883 is reached after 20 s; 3 rows read "
              "meanwhile go out now\n");
    EXPECT_EQ(payloads(broker.receivedOn("plant/hall-b/3/temperatures")),
              (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(payloads(broker.receivedOn("plant/hall-b/status")),
              (std::vector<std::string>{"online"}));
    EXPECT_EQ(payloads(broker.receivedOn("plant/hall-b/7/status")),
              (std::vector<std::string>{"offline"}));
    // A second run settles the acknowledgements, so finish finds nothing unpublished.
    broker.run();
    EXPECT_EQ(publisher->finish().unpublished, 0u);
}

TEST_F(Publisher, TheQueueHoldsAsManyRowsAsItIsGiven)
{
    // A queue of two rows: of four rows read while unreachable, the first two are kept and the
    // last two dropped, as the payloads and the count at finish show.
    publisher = std::make_unique<MqttPublisher>(MqttPublisher::Setup{.target = target(),
                                                                     .clientId = "logger",
                                                                     .stations = {3},
                                                                     .queueLimit = 2},
                                                broker.maker(),
                                                clock);
    broker.unreachable = "Connection refused";
    ASSERT_TRUE(publisher->start(error, [] { return false; }));
    for (const char *row : {"a", "b", "c", "d"})
        publisher->publish(3, row, true);
    EXPECT_EQ(publisher->queued(), 2u);
    EXPECT_NE(joinedNotes().find("the queue for the MQTT broker is full (2 rows)"),
              std::string::npos);
    broker.unreachable.clear();
    broker.run();
    EXPECT_EQ(payloads(broker.receivedOn("plant/hall-b/3/temperatures")),
              (std::vector<std::string>{"a", "b"}));
    // The two rows that did not fit count as unpublished although the two that fit went out.
    EXPECT_EQ(publisher->finish().unpublished, 2u);
}

TEST_F(Publisher, RowsGoOutInOrderAndCountUntilAcknowledged)
{
    ASSERT_TRUE(start());
    // Without acknowledgements rows are sent but stay counted in queued.
    broker.acknowledges = false;
    for (const char *row : {"a", "b", "c"})
        publisher->publish(3, row, true);
    publisher->publish(7, "d", true);
    // Station 99 is not among the log's stations 3 and 7, so its row is neither sent nor queued:
    // queued is four, three of station 3 and one of station 7.
    publisher->publish(99, "not a station of this log", true);
    EXPECT_EQ(payloads(broker.receivedOn("plant/hall-b/3/temperatures")),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(broker.receivedOn("plant/hall-b/3/temperatures")[0].message.retain, false);
    EXPECT_EQ(publisher->queued(), 4u);
    // Acknowledgements may come in any order; each settles its own row.
    const auto rows = broker.receivedOn("plant/hall-b/3/temperatures");
    // Acknowledging station 3's third row ahead of the others settles it alone; the repeated
    // acknowledgement of the same id settles nothing more, so the count falls from four to three
    // once.
    publisher->linkAcknowledged(rows[2].id, {});
    publisher->linkAcknowledged(rows[2].id, {});
    EXPECT_EQ(publisher->queued(), 3u);
    broker.acknowledges = true;
    // With acknowledgements back, one run settles the remaining three rows.
    broker.run();
    EXPECT_EQ(publisher->queued(), 0u);
}

TEST_F(Publisher, AnOutageIsSaidOnceWithItsLengthAndTheStatusesAreSaidAgain)
{
    ASSERT_TRUE(start());
    // Station 7 answers before the outage, so its status is online when the broker goes.
    publisher->publish(7, "answered", true);
    broker.run();
    // The loss is noted at once, with its reason and the queue limit.
    broker.goAway();
    EXPECT_EQ(joinedNotes(),
              "lost the MQTT broker at mqtt://broker.plant:1883 (the connection was lost); rows "
              "are queued, up to 20000, and published when it is back\n");
    publisher->publish(3, "kept", true);
    // While the broker is away station 7 goes offline and back online and station 3 gets its first
    // reading; none of these statuses is sent yet.
    publisher->publish(7, "no answer", false);
    publisher->publish(7, "answered again", true);
    EXPECT_TRUE(broker.receivedOn("plant/hall-b/3/status").empty()) << "not while away";
    // The outage lasts 12.5 s on the manual clock, which the note gives with its one decimal.
    clock.advance(12'500ms);
    broker.comeBack();
    broker.acknowledges = false;
    broker.run();
    EXPECT_EQ(joinedNotes(),
              "the MQTT broker at mqtt://broker.plant:1883 is back after 12.5 s; 3 rows read "
              "meanwhile go out now\n");
    // For a broker that lost its retained messages; only the last status wanted.
    EXPECT_EQ(payloads(broker.receivedOn("plant/hall-b/status")),
              (std::vector<std::string>{"online", "online"}));
    // Station 7's status is said again with its last value, online, and not with the offline
    // between; station 3 gets its first status, online.
    EXPECT_EQ(payloads(broker.receivedOn("plant/hall-b/7/status")),
              (std::vector<std::string>{"online", "online"}));
    EXPECT_EQ(payloads(broker.receivedOn("plant/hall-b/3/status")),
              (std::vector<std::string>{"online"}));
    // The return is said once; no further note follows.
    EXPECT_EQ(joinedNotes(), "");
    EXPECT_EQ(broker.receivedOn("plant/hall-b/status").size(), 2u) << "said once";
}

TEST_F(Publisher, AFrozenBrokerIsHeldToHaveBeenAwaySinceTheFirstRowItLeftUnanswered)
{
    ASSERT_TRUE(start());
    publisher->publish(3, "answered", true);
    broker.run();
    broker.acknowledges = false; // frozen: the connection stands, nothing comes back
    publisher->publish(3, "held", true);
    // The outage counts from held, the first row left unanswered: 1 s + 13 s + 2 s = 16 s, and not
    // the 2 s since the connection was given up.
    clock.advance(1s);
    publisher->publish(7, "held too", true);
    clock.advance(13s); // the keepalive gives the connection up
    broker.goAway();
    // Drops the note of the loss, leaving only the note of the return to check.
    publisher->takeNotes();
    clock.advance(2s);
    // Three rows wait in all: held, held too and this one, matching the count in the note.
    publisher->publish(3, "read while away", true);
    broker.comeBack();
    broker.run();
    EXPECT_EQ(joinedNotes(),
              "the MQTT broker at mqtt://broker.plant:1883 is back after 16 s; 3 rows read "
              "meanwhile go out now\n");
}

TEST_F(Publisher, RowsTheBrokerRefusesAreSaidOnceAndCountedAsNotPublished)
{
    ASSERT_TRUE(start());
    publisher->publish(3, "taken", true);
    broker.run(); // the row and the statuses are taken
    // From here the broker answers each publish with a refusal.
    broker.refuses = "not authorized";
    for (const char *row : {"a", "b", "c"})
        publisher->publish(3, row, true);
    broker.run();
    EXPECT_EQ(publisher->queued(), 0u) << "answered, though refused";
    // Three refused rows give a single note, which names the station, the topic, the reason and
    // the exit code the log will end with.
    EXPECT_EQ(joinedNotes(),
              "the MQTT broker at mqtt://broker.plant:1883 refused a row of station 3 on "
              "plant/hall-b/3/temperatures (not authorized): it is not published, and the log "
              "will end with exit code 11; does an access rule of the broker deny the topic?\n");
    broker.refuses.clear();
    publisher->publish(7, "taken", true);
    const MqttPublisher::Ending ending = publisher->finish();
    // Refused rows count as unpublished and as refused alike; station 7's row, taken after the
    // refusals stop, adds to neither.
    EXPECT_EQ(ending.unpublished, 3u);
    EXPECT_EQ(ending.refused, 3u);
    EXPECT_EQ(ending.statusesRefused, 0u);
}

TEST_F(Publisher, ARefusedStatusIsSaidAndCounted)
{
    // Refusals from the start: the logger's online is refused, counted in statusesRefused and not
    // in unpublished.
    broker.refuses = "not authorized";
    ASSERT_TRUE(start({3}));
    broker.run();
    EXPECT_NE(joinedNotes().find("refused a status on plant/hall-b/status (not authorized)"),
              std::string::npos);
    broker.refuses.clear();
    const MqttPublisher::Ending ending = publisher->finish();
    EXPECT_EQ(ending.unpublished, 0u);
    EXPECT_EQ(ending.statusesRefused, 1u);
    ASSERT_EQ(broker.closed().size(), 1u);
    EXPECT_TRUE(broker.closed()[0].goodbye) << "its offline was taken";
}

TEST_F(Publisher, AFullQueueIsSaidAndWhatDidNotFitIsCounted)
{
    ASSERT_TRUE(start({3}));
    broker.goAway();
    publisher->takeNotes();
    // Five rows more than the queue holds are read while the broker is away; the full queue is
    // noted once, not for each row that does not fit.
    for (std::size_t row = 0; row < MqttPublisher::kQueueLimit + 5; ++row)
        publisher->publish(3, "row", true);
    EXPECT_EQ(broker.receivedOn("plant/hall-b/3/temperatures").size(), MqttPublisher::kQueueLimit);
    EXPECT_EQ(joinedNotes(),
              "the queue for the MQTT broker is full (20000 rows): rows are not published until "
              "the broker takes some; --csv keeps them\n");
    broker.comeBack();
    broker.run();
    // Once the broker takes rows again, the number dropped while the queue was full is noted.
    EXPECT_NE(joinedNotes().find("5 rows were not published while the queue for the MQTT broker "
                                 "was full\n"),
              std::string::npos);
    // Only the five rows that did not fit stay unpublished.
    EXPECT_EQ(publisher->finish().unpublished, 5u);
}

TEST_F(Publisher, TheEndPublishesWhatIsQueuedThenOfflineAndSaysGoodbye)
{
    ASSERT_TRUE(start());
    publisher->publish(7, "first", true);
    broker.acknowledges = false;
    publisher->publish(3, "last", false);
    // Acknowledgements resume once the clock reaches 1 h + 2 s; until then each sleep inside
    // finish only runs the broker, so finish must keep waiting for the two rows.
    clock.whileAsleep = [this] {
        if (clock.now().time_since_epoch() >= 1h + 2s) // the rows take two seconds
            broker.acknowledges = true;
        broker.run();
    };
    const SteadyTime before = clock.now();
    const MqttPublisher::Ending ending = publisher->finish();
    EXPECT_EQ(ending.unpublished, 0u);
    // The wait for rows and then for the offline statuses is bounded by the sum of the drain and
    // status waits.
    EXPECT_LE(clock.now() - before, MqttPublisher::kDrainWait + MqttPublisher::kStatusWait);
    const auto &received = broker.received();
    ASSERT_GE(received.size(), 3u);
    // Every station offline (3 was already), and the logger last.
    EXPECT_EQ(received[received.size() - 2].message.topic, "plant/hall-b/7/status");
    EXPECT_EQ(received[received.size() - 2].message.payload, "offline");
    EXPECT_EQ(received.back().message.topic, "plant/hall-b/status");
    EXPECT_EQ(received.back().message.payload, "offline");
    // Station 3's last reading was unanswered, so its only status is the offline said before
    // finish, not said again.
    EXPECT_EQ(payloads(broker.receivedOn("plant/hall-b/3/status")),
              (std::vector<std::string>{"offline"}));
    ASSERT_EQ(broker.closed().size(), 1u);
    EXPECT_TRUE(broker.closed()[0].goodbye);
}

TEST_F(Publisher, AnEndWithoutTheBrokerGivesUpInTimeAndLeavesOfflineToTheWill)
{
    ASSERT_TRUE(start());
    publisher->publish(7, "early", true); // acknowledged
    broker.run();
    broker.goAway();
    publisher->publish(7, "lost", true);
    publisher->publish(3, "lost too", true);
    const SteadyTime before = clock.now();
    // With the broker gone, finish waits the whole drain wait for the two rows and then gives up
    // without publishing statuses.
    const MqttPublisher::Ending ending = publisher->finish();
    EXPECT_EQ(clock.now() - before, MqttPublisher::kDrainWait) << "no status to wait for";
    EXPECT_EQ(ending.unpublished, 2u);
    EXPECT_EQ(broker.receivedOn("plant/hall-b/7/status").size(), 1u) << "no offline published";
    EXPECT_EQ(broker.receivedOn("plant/hall-b/status").size(), 1u);
    ASSERT_EQ(broker.closed().size(), 1u);
    EXPECT_FALSE(broker.closed()[0].goodbye) << "the broker publishes the will when it is back";
}

// --- Home Assistant's discovery ----------------------------------------------------------

constexpr const char *kBirth = "homeassistant/status";

// The topic of one channel's configuration for a module identity, as the tests expect it under the
// homeassistant prefix.
std::string configTopic(int identity, int channel)
{
    return "homeassistant/sensor/tqm7205_" + std::to_string(identity) + "/ch"
           + std::to_string(channel) + "/config";
}

// Every channel is enabled except those in off; channels are numbered from 1 while enabled is
// indexed from 0.
ModuleFound module(int station, std::uint16_t identity, std::set<int> off = {})
{
    ModuleFound found{station, identity, {}};
    for (int channel = 1; channel <= reg::ChannelCount; ++channel)
        found.enabled[channel - 1] = off.count(channel) == 0;
    return found;
}

class Discovery : public Publisher
{
protected:
    bool startWithDiscovery()
    {
        // Positional Setup: two fields left empty, the same client id and stations as start,
        // default keepalive and queue limit, then discovery under the homeassistant prefix with an
        // expiry of 42 s.
        MqttPublisher::Setup setup{target(),
                                   {},
                                   {},
                                   "logger",
                                   {3, 7},
                                   kDefaultKeepAlive,
                                   MqttPublisher::kQueueLimit,
                                   DiscoverySettings{"homeassistant", 42s}};
        publisher = std::make_unique<MqttPublisher>(setup, broker.maker(), clock);
        return publisher->start(error, [] { return false; });
    }
    // Only messages whose topic is under homeassistant/, in the order the broker received them.
    std::vector<FakeBroker::Received> configs() const
    {
        std::vector<FakeBroker::Received> found;
        for (const FakeBroker::Received &received : broker.received()) {
            if (received.message.topic.starts_with("homeassistant/"))
                found.push_back(received);
        }
        return found;
    }
};

TEST_F(Discovery, EachChannelIsAnnouncedRetainedAndOneSwitchedOffIsRemoved)
{
    ASSERT_TRUE(startWithDiscovery()) << error;
    // With discovery on, the one subscription is to Home Assistant's birth topic.
    EXPECT_EQ(broker.settings()[0].subscriptions, std::vector<std::string>{kBirth});
    // Module 12097 at station 3 with channel 4 switched off gives ten retained configurations, the
    // fourth with an empty payload.
    publisher->describe(module(3, 12097, {4}));
    const auto said = configs();
    ASSERT_EQ(said.size(), 10u);
    for (int channel = 1; channel <= 10; ++channel) {
        const MqttMessage &config = said[channel - 1].message;
        EXPECT_EQ(config.topic, configTopic(12097, channel));
        EXPECT_TRUE(config.retain);
        EXPECT_EQ(config.payload.empty(), channel == 4) << "an empty payload removes the sensor";
    }
    const QJsonObject first
        = QJsonDocument::fromJson(QByteArray::fromStdString(said[0].message.payload)).object();
    EXPECT_EQ(first["state_topic"].toString(), "plant/hall-b/3/temperatures");
    // expire_after carries the 42 s given in the discovery settings.
    EXPECT_EQ(first["expire_after"].toInt(), 42);
    const QJsonArray availability = first["availability"].toArray();
    // Two availability topics: the logger's status first, then the station's.
    ASSERT_EQ(availability.size(), 2);
    EXPECT_EQ(availability[0].toObject()["topic"].toString(), "plant/hall-b/status");
    EXPECT_EQ(availability[1].toObject()["topic"].toString(), "plant/hall-b/3/status");
    broker.run();
    const MqttPublisher::Ending ending = publisher->finish();
    EXPECT_EQ(ending.configsRefused, 0u);
    EXPECT_EQ(configs().size(), 10u) << "the configurations stay: the end is said by the statuses";
}

TEST_F(Discovery, AModuleMovedToAnotherStationKeepsItsSensorsWhichReadTheNewStation)
{
    ASSERT_TRUE(startWithDiscovery());
    publisher->describe(module(3, 12097));
    // The same identity at station 7 says the same ten topics and unique ids again, with only the
    // state topic changed to station 7.
    publisher->describe(module(7, 12097));
    const auto said = configs();
    ASSERT_EQ(said.size(), 20u);
    EXPECT_EQ(said[10].message.topic, said[0].message.topic);
    const QJsonObject moved
        = QJsonDocument::fromJson(QByteArray::fromStdString(said[10].message.payload)).object();
    EXPECT_EQ(moved["unique_id"],
              QJsonDocument::fromJson(QByteArray::fromStdString(said[0].message.payload))
                  .object()["unique_id"]);
    EXPECT_EQ(moved["state_topic"].toString(), "plant/hall-b/7/temperatures");
}

TEST_F(Discovery, HomeAssistantsBirthMessageBringsTheConfigurationsAgain)
{
    ASSERT_TRUE(startWithDiscovery());
    // A birth before any module is described has nothing to announce.
    broker.deliver(kBirth, "online");
    publisher->takeNotes();
    EXPECT_TRUE(configs().empty()) << "no module has answered yet";
    publisher->describe(module(3, 12097, {4}));
    publisher->describe(module(7, 500));
    broker.run();
    // A payload other than exactly online, case included, or a message on another topic brings no
    // configuration again.
    for (const char *notBirth : {"offline", "Online"}) {
        broker.deliver(kBirth, notBirth);
        publisher->takeNotes();
    }
    broker.deliver("plant/hall-b/status", "online");
    publisher->takeNotes();
    EXPECT_EQ(configs().size(), 20u);
    // The birth only marks the configurations to be said again; they go out when the log's thread
    // next takes its notes, as the joinedNotes below does.
    broker.deliver(kBirth, "online");
    EXPECT_EQ(configs().size(), 20u) << "from the log's thread, not the link's";
    EXPECT_EQ(joinedNotes(), "");
    const auto again = configs();
    ASSERT_EQ(again.size(), 40u);
    // Compared by topic, so order within a round does not matter, and channel 4's removal must be
    // said again too.
    std::map<std::string, std::string> first, second;
    for (std::size_t i = 0; i < 20; ++i) {
        first[again[i].message.topic] = again[i].message.payload;
        second[again[20 + i].message.topic] = again[20 + i].message.payload;
        EXPECT_TRUE(again[20 + i].message.retain);
    }
    EXPECT_EQ(second, first) << "every configuration, removals included, as it was";
    EXPECT_EQ(broker.receivedOn("plant/hall-b/status").size(), 1u) << "the statuses stand";
}

// Only the modules that answer on the log's line now are announced again: one that
// left (for another logger's line, say) or was replaced at its station would have
// Home Assistant point its sensors back here.
TEST_F(Discovery, ConfigurationsOfAModuleThatLeftAreNotSaidAgain)
{
    ASSERT_TRUE(startWithDiscovery());
    publisher->describe(module(3, 12097));
    publisher->describe(module(7, 500));
    // Station 3 answers and station 7 does not; this decides which modules count as present at the
    // birth.
    publisher->publish(3, "{}", true);
    publisher->publish(7, "{}", false);  // 500 left station 7
    publisher->describe(module(3, 900)); // 12097 was replaced by 900 at station 3
    broker.run();
    const std::size_t before = configs().size();
    broker.deliver(kBirth, "online");
    publisher->takeNotes();
    std::set<std::string> again;
    // Only the configurations said after the birth are gathered: those of 900, the one module
    // present.
    for (std::size_t i = before; i < configs().size(); ++i)
        again.insert(configs()[i].message.topic);
    std::set<std::string> wanted;
    for (int channel = 1; channel <= 10; ++channel)
        wanted.insert(configTopic(900, channel));
    EXPECT_EQ(again, wanted);

    // 500 answers again, at station 3 this time: it is announced, and 900 not again.
    publisher->publish(3, "{}", false);
    publisher->describe(module(3, 500));
    broker.run();
    const std::size_t back = configs().size();
    broker.deliver(kBirth, "online");
    publisher->takeNotes();
    ASSERT_EQ(configs().size(), back + 10);
    EXPECT_EQ(configs()[back].message.topic, configTopic(500, 1));
}

TEST_F(Discovery, AModuleKeptApartHasItsStationInItsKey)
{
    ASSERT_TRUE(startWithDiscovery());
    ModuleFound second = module(7, 12097);
    // keptApart adds _s and the station number to the key, in topic, unique id and device
    // identifier alike.
    second.keptApart = true;
    publisher->describe(second);
    const auto said = configs();
    ASSERT_EQ(said.size(), 10u);
    EXPECT_EQ(said[0].message.topic, "homeassistant/sensor/tqm7205_12097_s7/ch1/config");
    const QJsonObject config
        = QJsonDocument::fromJson(QByteArray::fromStdString(said[0].message.payload)).object();
    EXPECT_EQ(config["unique_id"].toString(), "tqm7205_12097_s7_ch1");
    EXPECT_EQ(config["device"].toObject()["identifiers"].toArray()[0].toString(),
              "tqm7205_12097_s7");
}

TEST_F(Discovery, ConfigurationsWaitForTheBrokerAndGoOutAgainWhenItComesBack)
{
    ASSERT_TRUE(startWithDiscovery());
    // Configurations described while the broker is away wait for it, and each description replaces
    // the one waiting for the same module.
    broker.goAway();
    publisher->describe(module(3, 12097));
    publisher->describe(module(3, 12097, {2})); // read again meanwhile: only the last goes
    EXPECT_TRUE(configs().empty());
    broker.comeBack();
    broker.run();
    publisher->takeNotes();
    const auto said = configs();
    ASSERT_EQ(said.size(), 10u);
    for (const FakeBroker::Received &config : said)
        EXPECT_EQ(config.message.payload.empty(), config.message.topic == configTopic(12097, 2));
    // Another outage and return bring all ten again, twenty in all.
    broker.goAway();
    broker.comeBack();
    broker.run();
    publisher->takeNotes();
    EXPECT_EQ(configs().size(), 20u) << "for a broker that lost its retained messages";
}

TEST_F(Discovery, RefusedConfigurationsAreSaidAndCounted)
{
    ASSERT_TRUE(startWithDiscovery());
    broker.run();
    // Refusals after start: the ten refused configurations give one note, naming the first topic,
    // and each is counted.
    broker.refuses = "not authorized";
    publisher->describe(module(3, 12097));
    broker.run();
    EXPECT_EQ(joinedNotes(),
              "the MQTT broker at mqtt://broker.plant:1883 refused a discovery configuration on "
              "homeassistant/sensor/tqm7205_12097/ch1/config (not authorized): it is not "
              "published, and the log will end with exit code 11; does an access rule of the "
              "broker deny the topic?\n");
    broker.refuses.clear();
    const MqttPublisher::Ending ending = publisher->finish();
    EXPECT_EQ(ending.configsRefused, 10u);
    EXPECT_EQ(ending.statusesRefused, 0u);
    EXPECT_EQ(ending.unpublished, 0u);
}

TEST_F(Discovery, ARefusedSubscriptionIsSaidAndTheLogGoesOn)
{
    // A refused subscription does not stop the log; configurations are still published, only not
    // said again when Home Assistant starts.
    broker.refusesSubscriptions = "not authorized";
    ASSERT_TRUE(startWithDiscovery());
    EXPECT_EQ(joinedNotes(),
              "the MQTT broker at mqtt://broker.plant:1883 refused the subscription to "
              "homeassistant/status (not authorized): the discovery configurations are not "
              "published again when Home Assistant starts\n");
    publisher->describe(module(3, 12097));
    EXPECT_EQ(configs().size(), 10u);
}

TEST_F(Discovery, WithoutItNothingIsSubscribedOrAnnounced)
{
    // The plain start gives no discovery settings.
    ASSERT_TRUE(start());
    EXPECT_TRUE(broker.settings()[0].subscriptions.empty());
    publisher->describe(module(3, 12097));
    EXPECT_TRUE(configs().empty());
}

struct ExpiryCase
{
    Micros interval;
    Micros longestRound;
    std::chrono::seconds expected;
};

TEST(DiscoveryExpiry, ThreeIntervalsAndTheLongestRoundInWholeSecondsAndNeverBelowTheFloor)
{
    // Three intervals plus the longest round, rounded up to whole seconds: 3 × 5 s + 2.5 s = 17.5
    // s gives 18 s, 3 × 60 s gives 180 s, 3 × 1 s + 64.8 s = 67.8 s gives 68 s; 5 s and 0 s fall
    // below the floor.
    const ExpiryCase cases[] = {
        {1s, 2s, kMinExpireAfter}, // 5 s
        {0s, 0s, kMinExpireAfter},
        {5s, 2'500ms, 18s}, // 17.5 s, up
        {60s, 0s, 180s},
        {1s, 64'800ms, 68s},
    };
    for (const ExpiryCase &row : cases)
        EXPECT_EQ(expireAfter(row.interval, row.longestRound), row.expected)
            << row.interval.count() << " us, " << row.longestRound.count() << " us";
}

} // namespace
} // namespace tqm::ctl

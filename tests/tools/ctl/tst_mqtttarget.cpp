// SPDX-License-Identifier: GPL-3.0-or-later
// The broker's address that --mqtt takes: what each form reads as, and every refusal,
// none of which repeats a password.
#include "mqtt/mqtttarget.h"

#include <gtest/gtest.h>

namespace tqm::ctl {
namespace {

struct Accepted
{
    const char *text;
    bool tls;
    const char *user;
    const char *host;
    int port;
    const char *prefix;
    const char *where;
};

TEST(MqttUrls, AreReadIntoTheirParts)
{
    const Accepted table[] = {
        {"mqtt://broker/plant", false, "", "broker", 1883, "plant", "mqtt://broker:1883"},
        {"mqtts://broker.plant/plant/hall-b/north",
         true,
         "",
         "broker.plant",
         8883,
         "plant/hall-b/north",
         "mqtts://broker.plant:8883"},
        {"MQTTS://logger@broker:1884/a", true, "logger", "broker", 1884, "a", "mqtts://broker:1884"},
        {"mqtt://logger@broker/a", false, "logger", "broker", 1883, "a", "mqtt://broker:1883"},
        {"mqtt://us%40er@broker/a", false, "us@er", "broker", 1883, "a", "mqtt://broker:1883"},
        {"mqtt://[::1]/a", false, "", "::1", 1883, "a", "mqtt://[::1]:1883"},
        {"mqtts://[fe80::1]:8884/a", true, "", "fe80::1", 8884, "a", "mqtts://[fe80::1]:8884"},
        {"mqtt://192.0.2.7:65535/a", false, "", "192.0.2.7", 65535, "a", "mqtt://192.0.2.7:65535"},
        {"mqtt://broker:/a", false, "", "broker", 1883, "a", "mqtt://broker:1883"},
        {"mqtt://broker/hall%20b", false, "", "broker", 1883, "hall b", "mqtt://broker:1883"},
        {"mqtt://broker/plant?x", false, "", "broker", 1883, "plant?x", "mqtt://broker:1883"},
    };
    for (const Accepted &row : table) {
        std::string why;
        const auto target = parseMqttUrl(row.text, why);
        ASSERT_TRUE(target) << row.text << ": " << why;
        EXPECT_EQ(target->tls, row.tls) << row.text;
        EXPECT_EQ(target->user, row.user) << row.text;
        EXPECT_EQ(target->host, row.host) << row.text;
        EXPECT_EQ(target->port, row.port) << row.text;
        EXPECT_EQ(target->prefix, row.prefix) << row.text;
        EXPECT_EQ(target->where(), row.where) << row.text;
    }
}

TEST(MqttUrls, AreRefusedWithTheReasonAndNeverThePassword)
{
    const std::pair<const char *, const char *> table[] = {
        {"mqtt://logger:hunter2@broker/plant", "takes no password"},
        {"mqtt://logger:@broker/plant", "takes no password"},
        {"mqtt://:hunter2@broker/plant", "takes no password"},
        {"mqtt://logger:hunter2@bro ker", "takes no password"},
        {"http://broker/plant", "takes mqtt://"},
        {"mqtt:/broker/plant", "takes mqtt://"},
        {"mqtt:///plant", "takes mqtt://"},
        {" mqtt://broker/plant", "takes mqtt://"},
        {"mqtt://@broker/plant", "takes mqtt://"},
        {"mqtt://broker:0/plant", "takes mqtt://"},
        {"mqtt://broker:65536/plant", "takes mqtt://"},
        {"mqtt://broker:x/plant", "takes mqtt://"},
        {"mqtt://bro ker/plant", "takes mqtt://"},
        {"mqtt://[::1/plant", "takes mqtt://"},
        {"mqtt://broker", "needs a topic prefix"},
        {"mqtt://broker/", "needs a topic prefix"},
        {"mqtt://broker/plant/", "needs a topic prefix"},
        {"mqtt://broker//plant", "needs a topic prefix"},
        {"mqtt://broker/plant//hall", "needs a topic prefix"},
        {"mqtt://broker/plant/#", "needs a topic prefix"},
        {"mqtt://broker/plant#", "needs a topic prefix"},
        {"mqtt://broker/plant/%23", "needs a topic prefix"},
        {"mqtt://broker/+/hall", "needs a topic prefix"},
        {"mqtt://broker/plant%00", "needs a topic prefix"},
        {"mqtt://broker/$SYS/plant", "takes no topic prefix starting with $"},
    };
    for (const auto &[text, reason] : table) {
        std::string why;
        EXPECT_FALSE(parseMqttUrl(text, why)) << text;
        EXPECT_EQ(why.rfind(reason, 0), 0u) << text << ": " << why;
        EXPECT_EQ(why.find("hunter2"), std::string::npos) << text;
    }
}

} // namespace
} // namespace tqm::ctl

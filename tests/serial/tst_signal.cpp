// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/signal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tqm {
namespace {

TEST(Signal, DeliversInSubscriptionOrderWithReferenceArguments)
{
    // Handlers run in subscription order, and a reference argument carries the first handler's
    // change to the second.
    Signal<int, bool &> signal;
    std::vector<std::string> log;
    auto first = signal.subscribe([&](int value, bool &flag) {
        log.push_back("first " + std::to_string(value));
        flag = true;
    });
    auto second = signal.subscribe(
        [&](int, bool &flag) { log.push_back(flag ? "second saw true" : "second saw false"); });
    bool flag = false;
    signal.raise(7, flag);
    EXPECT_EQ(log, (std::vector<std::string>{"first 7", "second saw true"}));
    EXPECT_TRUE(flag);
}

// The first handler drops later's token while the signal is being raised. later must not run in
// that raise or the next, leaving one subscriber.
TEST(Signal, DroppedTokenStopsDeliveryAtOnceEvenMidEmission)
{
    Signal<> signal;
    std::vector<std::string> log;
    std::optional<Subscription> later;
    auto first = signal.subscribe([&] {
        log.push_back("first");
        later.reset(); // released while the emission runs
    });
    later = signal.subscribe([&] { log.push_back("later"); });
    signal.raise();
    signal.raise();
    EXPECT_EQ(log, (std::vector<std::string>{"first", "first"}));
    EXPECT_EQ(signal.subscriberCount(), 1u);
}

// A handler drops its own token and subscribes 50 others while running. Growing the slot vector
// during delivery must not disturb the running loop, and new handlers first run on the next raise.
TEST(Signal, HandlerMayDropItsOwnTokenAndSubscribeOthers)
{
    Signal<> signal;
    int selfCalls = 0;
    int addedCalls = 0;
    std::vector<Subscription> added;
    Subscription self;
    self = signal.subscribe([&] {
        ++selfCalls;
        self.reset();
        for (int i = 0; i < 50; ++i) // enough to move the slot vector
            added.push_back(signal.subscribe([&] { ++addedCalls; }));
    });
    signal.raise();
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(addedCalls, 0) << "new subscribers wait for the next emission";
    signal.raise();
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(addedCalls, 50);
}

// The token outlives its signal; resetting it afterwards must not touch the destroyed signal, and
// it then reports itself disconnected.
TEST(Signal, TokenOutlivingTheSignalIsHarmless)
{
    Subscription token;
    {
        Signal<> signal;
        token = signal.subscribe([] {});
        EXPECT_TRUE(token.connected());
    }
    token.reset();
    EXPECT_FALSE(token.connected());
}

} // namespace
} // namespace tqm

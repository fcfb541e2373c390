// SPDX-License-Identifier: GPL-3.0-or-later
// Which reads must wait for a probe, as an answer a station may still owe would
// pass for theirs.
#include "line/lateanswers.h"

#include <gtest/gtest.h>

namespace tqm::ctl {
namespace {

// The enables and offsets of station 23 both span ten registers; the identity read spans one.
const ReadRequest kEnables{23, 0x0258, 10};
const ReadRequest kOffsets{23, 0x02F8, 10};
const ReadRequest kIdentity{23, 0x0021, 1};

TEST(LateAnswers, AReadOfAsManyRegistersWaitsForAProbeAfterAnUnansweredOne)
{
    LateAnswers late;
    EXPECT_EQ(late.probeBefore(kOffsets), std::nullopt) << "nothing owed yet";
    // Marks the enables read as gone without an answer, so station 23 may still send one.
    late.unanswered(kEnables);
    EXPECT_EQ(late.probeBefore(kEnables), std::nullopt) << "its own retry takes either answer";
    EXPECT_EQ(late.probeBefore(kIdentity), std::nullopt) << "another length shows a late answer";
    EXPECT_EQ(late.probeBefore(ReadRequest{24, 0x02F8, 10}), std::nullopt) << "another station";
    // Same station and same count as the owed read, but another address: its answer could not be
    // told from the late one, so a probe must go first.
    const std::optional<ReadRequest> probe = late.probeBefore(kOffsets);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->station, 23);
    EXPECT_EQ(probe->first, LateAnswers::kProbeFirst);
    // A probe of another count lets its answer be told apart from the owed ten-register answer.
    EXPECT_NE(probe->count, kOffsets.count);
}

TEST(LateAnswers, TheProbeFitsNeitherTheReadNorTheOneOwed)
{
    // Goes down to one register, the smallest read, so the probe must still find a count unlike
    // the owed one.
    for (const std::uint16_t owedCount : {1, 2, 3, 10}) {
        LateAnswers late;
        late.unanswered({5, 0x0100, owedCount});
        // A read at another address with the owed count, which must be probed for.
        const auto probe = late.probeBefore({5, 0x0200, owedCount});
        ASSERT_TRUE(probe) << owedCount;
        EXPECT_NE(probe->count, owedCount);
        // A probe left unanswered is owed in its turn, and the next one fits neither.
        late.unanswered(*probe);
        // The next read asks for as many registers as the unanswered probe did.
        const auto next = late.probeBefore({5, 0x0300, probe->count});
        ASSERT_TRUE(next) << owedCount;
        EXPECT_NE(next->count, probe->count);
        // At least one register, so the probe is still a read of something.
        EXPECT_GE(next->count, 1);
    }
}

TEST(LateAnswers, AnAnswerOnlyItsRequestCouldHaveShowsTheStationInStep)
{
    struct Case
    {
        const char *name;
        std::optional<ReadRequest> answered; // nothing: a write's echo
        bool stillOwed;
    };
    const Case cases[] = {
        {"a read of another length", kIdentity, false},
        {"a write", std::nullopt, false},
        {"the owed read again, whose own answer may be held now", kEnables, true},
    };
    for (const Case &c : cases) {
        LateAnswers late;
        late.unanswered(kEnables);
        // Only an answer that no owed request could have produced clears what station 23 owes.
        late.answered(23, c.answered);
        EXPECT_EQ(late.probeBefore(kOffsets).has_value(), c.stillOwed) << c.name;
    }
}

TEST(LateAnswers, AnotherStationsAnswerLeavesWhatAStationOwes)
{
    LateAnswers late;
    late.unanswered(kEnables);
    // An answer from station 24, even to the same registers, says nothing of what station 23 still
    // owes.
    late.answered(24, ReadRequest{24, 0x0258, 10});
    EXPECT_TRUE(late.probeBefore(kOffsets));
}

} // namespace
} // namespace tqm::ctl

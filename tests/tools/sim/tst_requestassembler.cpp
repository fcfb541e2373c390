// SPDX-License-Identifier: GPL-3.0-or-later
#include "modulemodel.h"
#include "requestassembler.h"

#include <gtest/gtest.h>

#include <random>

namespace tqm::sim {

namespace {

// Same framing as in the model tests: the CRC over the payload is appended as two bytes.
ByteArray framed(ByteArray payload)
{
    const int size = static_cast<int>(payload.size());
    payload.resize(payload.size() + 2);
    GetCRC(payload, size, payload[size], payload[size + 1]);
    return payload;
}

// Concatenates frames and noise into one stream chunk.
ByteArray joined(std::initializer_list<ByteArray> parts)
{
    ByteArray bytes;
    for (const ByteArray &part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// A station 1 read of one register at 0x0028.
const ByteArray kRead = framed({0x01, 0x03, 0x00, 0x28, 0x00, 0x01});
// The console's station-0 offset write, a fixed-length function 0x06 frame.
const ByteArray kWrite = framed({0x00, 0x06, 0x02, 0xF8, 0xFF, 0xFB});
// A multiple write of ten values from 0x0258 with byte count 0x14. Its length must be read from
// that byte count.
const ByteArray kWriteAll = framed({0x01, 0x10, 0x02, 0x58, 0x00, 0x0A, 0x14, 0x00, 0x01,
                                    0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00,
                                    0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01});
// Function 0x2B, whose length the assembler cannot know from the function. It must still be cut
// out whole.
const ByteArray kUnknownFunction = framed({0x01, 0x2B, 0x0E, 0x01, 0x00});

// Drains every complete request the assembler holds, stopping at the first empty result.
std::vector<ByteArray> takeAll(RequestAssembler &assembler)
{
    std::vector<ByteArray> requests;
    while (auto request = assembler.takeRequest())
        requests.push_back(*request);
    return requests;
}

struct StreamRow
{
    const char *name;
    std::vector<ByteArray> chunks; // fed one after another, without a silence between
    std::vector<ByteArray> expected;
};

class StreamTable : public ::testing::TestWithParam<StreamRow>
{};

TEST_P(StreamTable, CutsTheRequestsOutOfTheStream)
{
    RequestAssembler assembler;
    std::vector<ByteArray> requests;
    std::uint64_t now = 0;
    for (const ByteArray &chunk : GetParam().chunks) {
        // Each chunk is stamped 2 ms after the previous one, and requests are collected after
        // every feed.
        assembler.feed(chunk, now += 2);
        const auto taken = takeAll(assembler);
        requests.insert(requests.end(), taken.begin(), taken.end());
    }
    EXPECT_EQ(requests, GetParam().expected);
}

// clang-format off
const StreamRow kStreamRows[] = {
    {"wholeRead", {kRead}, {kRead}},
    {"readInThreePieces", {{0x01, 0x03}, {0x00, 0x28, 0x00}, {0x01, 0x04, 0x02}}, {kRead}},
    {"writeOfAllEnables", {kWriteAll}, {kWriteAll}},
    {"writeOfAllEnablesByteByByte", {{kWriteAll.begin(), kWriteAll.begin() + 7}, {kWriteAll.begin() + 7, kWriteAll.end()}}, {kWriteAll}},
    {"noiseBeforeARequest", {joined({{0xFF, 0x00, 0x13}, kRead})}, {kRead}},
    {"noiseThatLooksLikeAFunction10", {joined({{0x05, 0x10, 0x00, 0x00, 0x00, 0x01, 0x02}, kWrite})}, {kWrite}},
    {"twoRequestsBackToBack", {joined({kRead, kWrite})}, {kRead, kWrite}},
    {"unknownFunctionIsTakenWhole", {kUnknownFunction}, {kUnknownFunction}},
    {"corruptedRequestIsNotTaken", {{0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x04, 0x03}}, {}},
    {"halfRequest", {{0x01, 0x03, 0x00, 0x28}}, {}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Assembler,
                         StreamTable,
                         ::testing::ValuesIn(kStreamRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Assembler, HalfFrameIsDroppedAfterASilenceAndTheNextRequestStandsAlone)
{
    RequestAssembler assembler;
    // Three bytes of a read, fed at 100 ms and never completed.
    assembler.feed({0x01, 0x03, 0x00}, 100);
    // One ms short of kSilenceMs nothing is dropped. staleAt then reports the exact time at which
    // the partial frame turns stale.
    EXPECT_EQ(assembler.dropStale(100 + RequestAssembler::kSilenceMs - 1), 0u) << "not silent yet";
    EXPECT_EQ(assembler.staleAt(), 100 + RequestAssembler::kSilenceMs);
    // At that time all three pending bytes are dropped, and with the buffer empty there is no
    // stale time left.
    EXPECT_EQ(assembler.dropStale(100 + RequestAssembler::kSilenceMs), 3u);
    EXPECT_EQ(assembler.staleAt(), std::nullopt);
    assembler.feed(kRead, 200);
    EXPECT_EQ(takeAll(assembler), std::vector<ByteArray>{kRead});
    EXPECT_EQ(assembler.pending(), 0u);
}

TEST(Assembler, EndlessNoiseIsBounded)
{
    RequestAssembler assembler;
    // 3000 bytes of 0x55 in a single feed, none of which forms a request.
    const ByteArray noise(3000, 0x55);
    assembler.feed(noise, 0);
    EXPECT_EQ(assembler.takeRequest(), std::nullopt);
    // What the assembler keeps of the noise stays at or below kMaxPending.
    EXPECT_LE(assembler.pending(), RequestAssembler::kMaxPending);
    assembler.feed(kRead, 1);
    // No silence comes between the noise and the read, and the read is still found.
    EXPECT_EQ(takeAll(assembler), std::vector<ByteArray>{kRead}) << "a request after the noise";
}

// Whatever the line carries, every request taken passes its CRC and the model answers
// it without crashing; a request sent after the garbage and a silence still gets its
// answer.
TEST(Assembler, RandomBytesNeverBreakTheModule)
{
    // The fixed seed makes every run feed the same bytes.
    std::mt19937 random(7205);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> chunkSize(1, 40);
    RequestAssembler assembler;
    ModuleModel model;
    std::uint64_t now = 0;
    for (int round = 0; round < 2000; ++round) {
        ByteArray chunk(static_cast<std::size_t>(chunkSize(random)));
        for (std::uint8_t &b : chunk)
            b = static_cast<std::uint8_t>(byte(random));
        // Now and then a plausible head, so that the longer paths are taken too.
        if (round % 3 == 0 && chunk.size() > 2)
            chunk[1] = std::array<std::uint8_t, 3>{0x03, 0x06, 0x10}[round % 9 / 3];
        assembler.feed(chunk, now += 5);
        while (const auto request = assembler.takeRequest()) {
            // Every request taken must pass its CRC before the model handles it.
            ASSERT_TRUE(CheckCRC(*request, static_cast<int>(request->size())));
            model.handle(*request, now);
        }
    }
    // Waiting kSilenceMs drops whatever partial frame the garbage left behind, so kRead then
    // stands alone.
    assembler.dropStale(now += RequestAssembler::kSilenceMs);
    assembler.feed(kRead, now += 1000);
    const auto request = assembler.takeRequest();
    ASSERT_TRUE(request);
    now += ModuleSetup::kDefaultBootTimeMs; // in case the garbage held a restart
    const auto answer = model.handle(*request, now).answer;
    ASSERT_TRUE(answer);
    // Function 0x03 in the answer means a normal read answer rather than the exception 0x83.
    EXPECT_EQ((*answer)[1], 0x03);
}

} // namespace
} // namespace tqm::sim

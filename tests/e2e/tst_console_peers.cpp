// SPDX-License-Identifier: GPL-3.0-or-later
// The shared module's read and write tables, run against each peer that stands in for
// the module: the simulator and pymodbus. Our encoder and decoder share the codec and
// the register map; an independent server catches a fault they share.
#include "modulecases.h"
#include "modulepeers.h"

#include "support/qtprint.h"

#include <gtest/gtest.h>

#include <tuple>

namespace tqm {
namespace {

using test::Peer;
using test::ReadCase;
using test::WriteCase;

template<typename Row>
class OnEachPeer : public ::testing::TestWithParam<std::tuple<Peer, Row>>
{
protected:
    void SetUp() override
    {
        const Peer peer = std::get<Peer>(this->GetParam());
        if (!test::peerAvailable(peer))
            GTEST_SKIP() << test::peerName(peer) << ": pymodbus or socat is missing";
        ASSERT_TRUE(module.start(peer));
    }

    const Row &row() const { return std::get<Row>(this->GetParam()); }

    test::PeerModule module;
};

template<typename Row>
std::string caseName(const ::testing::TestParamInfo<std::tuple<Peer, Row>> &info)
{
    return test::peerName(std::get<Peer>(info.param)) + '_' + std::get<Row>(info.param).name;
}

const auto kPeers = ::testing::Values(Peer::Simulator, Peer::Pymodbus);

using ReadEntries = OnEachPeer<ReadCase>;

TEST_P(ReadEntries, FillTheirFieldsWithTheModulesValues)
{
    test::checkRead(module.console(), test::image::kStation, row());
}

INSTANTIATE_TEST_SUITE_P(Peers,
                         ReadEntries,
                         ::testing::Combine(kPeers, ::testing::ValuesIn(test::sharedReadCases())),
                         caseName<ReadCase>);

using WriteEntries = OnEachPeer<WriteCase>;

TEST_P(WriteEntries, ChangeTheModulesRegister)
{
    test::checkWrite(module.console(), test::image::kStation, row());
}

INSTANTIATE_TEST_SUITE_P(Peers,
                         WriteEntries,
                         ::testing::Combine(kPeers, ::testing::ValuesIn(test::sharedWriteCases())),
                         caseName<WriteCase>);

} // namespace
} // namespace tqm

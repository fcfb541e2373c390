// SPDX-License-Identifier: GPL-3.0-or-later
#include "portclaim.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tqm::sim {

namespace {

// Link path passed to comPortRefusal. No test here creates it.
const QString kLink = QStringLiteral("/tmp/tqm-sim-line");

// Each test gets a temporary directory holding a file ttyUSB0, so present() names a path that
// exists and gone() one that does not.
class PortClaim : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // ASSERT in SetUp stops the test, so no case runs without its device file.
        ASSERT_TRUE(m_dir.isValid());
        QFile device(present());
        // Opening the file for writing creates it empty.
        ASSERT_TRUE(device.open(QIODevice::WriteOnly));
    }
    QString present() const { return m_dir.filePath(QStringLiteral("ttyUSB0")); }
    QString gone() const { return m_dir.filePath(QStringLiteral("ttyUSB9")); }

    QTemporaryDir m_dir;
};

TEST_F(PortClaim, TakesANumberNothingHas)
{
    // COM5 is named in neither map, so nothing refuses it.
    EXPECT_EQ(comPortRefusal(5, kLink, {}, {{1, QStringLiteral("/dev/ttyS0")}}), std::nullopt);
}

// What 'tqm7205ctl ports' shows for a device of the system is that device's, even
// though no line of the map names it.
TEST_F(PortClaim, RefusesTheNumberOfASystemDevice)
{
    // COM1 belongs to a system device even though the mapped argument is empty. The refusal must
    // name that device and point to --com auto.
    const auto refusal = comPortRefusal(1, kLink, {}, {{1, QStringLiteral("/dev/ttyS0")}});
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("COM1 is /dev/ttyS0"), std::string::npos) << *refusal;
    EXPECT_NE(refusal->find("--com auto"), std::string::npos) << *refusal;
}

TEST_F(PortClaim, RefusesAMappedDeviceThatIsThere)
{
    const std::map<int, QString> mapped{{3, present()}};
    // A mapped number whose device file exists is refused, and the refusal names that device.
    const auto refusal = comPortRefusal(3, kLink, mapped, mapped);
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("COM3 already names " + present().toStdString()), std::string::npos)
        << *refusal;
}

TEST_F(PortClaim, StandsInForAMappedDeviceThatIsGone)
{
    const std::map<int, QString> mapped{{3, gone()}};
    // A mapped number whose device file is absent may be taken, and the simulator stands in for
    // it.
    EXPECT_EQ(comPortRefusal(3, kLink, mapped, mapped), std::nullopt);
}

TEST_F(PortClaim, KeepsALineThatNamesTheLinkAlready)
{
    const std::map<int, QString> mapped{{3, present()}};
    // No refusal when the link itself is the path that the number already names.
    EXPECT_EQ(comPortRefusal(3, present(), mapped, mapped), std::nullopt);
}

} // namespace
} // namespace tqm::sim

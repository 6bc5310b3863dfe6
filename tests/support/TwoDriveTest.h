#pragma once
// Two destination drives for a whole test suite: ext4 through the kernel, and exFAT through
// FUSE (a second ext4 where FUSE can't run). A fixture derives from TwoDriveTest and calls
// setUpDrives() from its SetUpTestSuite. Every test then finds both drives mounted (one that an
// earlier test unplugged is plugged back in) and has a folder named after it on each, ext4Dest on
// the ext4 drive and otherDest on the other; the folders are not made. Without loop devices every
// test is skipped with the reason.
#include "LoopVolume.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>

class TwoDriveTest : public ::testing::Test {
protected:
    static void setUpDrives(qint64 bytes)
    {
        QString why;
        if (!LoopVolume::available(LoopVolume::Kind::ext4, &why)) {
            s_skip = why;
            return;
        }
        const auto second = LoopVolume::available(LoopVolume::Kind::exfat) ? LoopVolume::Kind::exfat : LoopVolume::Kind::ext4;
        s_ext4 = std::make_unique<LoopVolume>(LoopVolume::Kind::ext4, bytes);
        s_other = std::make_unique<LoopVolume>(second, bytes);
        for (auto *v : {s_ext4.get(), s_other.get()})
            if (!v->ok() || !v->mount())
                s_skip = QStringLiteral("can't mount a test volume: ") + v->error();
    }
    static void TearDownTestSuite()
    {
        s_ext4.reset();
        s_other.reset();
    }
    // A fixture that adds to this calls it first and stops when IsSkipped() or HasFatalFailure().
    void SetUp() override
    {
        if (!s_skip.isEmpty())
            GTEST_SKIP() << s_skip.toStdString();
        for (auto *v : {s_ext4.get(), s_other.get()})
            if (!v->mounted()) {
                ASSERT_TRUE(v->mount()) << v->error().toStdString();
            }
        const QString test = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ext4Dest = s_ext4->mountPoint() + u'/' + test;
        otherDest = s_other->mountPoint() + u'/' + test;
    }

    static inline QString s_skip;
    static inline std::unique_ptr<LoopVolume> s_ext4, s_other;
    QString ext4Dest, otherDest;
};

/*
 * Checks the hint wording, popup geometry and display names that SetupRules works out, by calling
 * its functions with fixed input and comparing the results, with no window involved.
 */
#include "QtTestValues.h"
#include "SetupRules.h"

#include <gtest/gtest.h>

TEST(SetupRules, NextStepNamesWhatIsMissingFirstThenTheSummary)
{
    struct Case {
        int sources, destinations;
        const char *project, *blocker;
        qint64 total;
        const char *hint;
    };
    // The rows fix the precedence: a missing source wins even over a blocker, then a missing
    // destination, then the project, where a name of only white space counts as missing. The
    // blocker shows only once all three are there.
    const Case cases[] = {
        {0, 0, "TinLantern", "", 0, "先选一张素材卡"},
        {0, 2, "", "请添加源素材卡", 0, "先选一张素材卡"},
        {2, 0, "", "", 0, "再选备份到哪里"},
        {2, 0, "TinLantern", "", 0, "再选备份到哪里"},
        {2, 3, " \n", "请填写项目名称", 0, "先选项目"},
        {2, 3, "TinLantern", "正在识别素材卡…", 0, "正在识别素材卡…"},
        {2, 3, "TinLantern", "", 128'000'000'000, "2 张卡 · 128.00 GB → 3 份备份"},
        {2, 3, "TinLantern", "", 0, "2 张卡 → 3 份备份"},
        {1, 1, "TinLantern", "", 999, "1 张卡 · 999 B → 1 份备份"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hint);
        EXPECT_EQ(SetupRules::nextStep(c.sources, c.destinations, QString::fromUtf8(c.project), QString::fromUtf8(c.blocker), c.total),
                  QString::fromUtf8(c.hint));
    }
}

TEST(SetupRules, TheChooserStandsAboveItsButtonWithRightEdgesInLine)
{
    // A button at the bottom right of a 1100 × 740 window.
    const QRectF button(900, 680, 156, 44);
    const QRectF frame = SetupRules::chooserFrame(button, 220);
    EXPECT_EQ(frame.right(), button.right());
    EXPECT_EQ(frame.width(), 220);
    EXPECT_EQ(frame.bottom(), button.top() - 8);   // the panel sits at the frame's bottom
    // The button's top is at 5 and the gap takes 8, so nothing is left above it: the height stops
    // at 0 instead of becoming -3.
    EXPECT_EQ(SetupRules::chooserFrame(QRectF(900, 5, 156, 44), 220).height(), 0);
}

TEST(SetupRules, DuplicateTitleAndProxyNames)
{
    // Zero reads like one; the number appears only for several cards.
    EXPECT_EQ(SetupRules::duplicateTitle(0), "这张卡拷过了");
    EXPECT_EQ(SetupRules::duplicateTitle(1), "这张卡拷过了");
    EXPECT_EQ(SetupRules::duplicateTitle(3), "这 3 张卡拷过了");
    QStringList names;
    for (const QString &p : SetupRules::proxyPresets())
        names << SetupRules::proxyName(p);
    EXPECT_EQ(names, (QStringList{"H.264 1080p", "H.264 720p", "ProRes Proxy 1080p"}));
}

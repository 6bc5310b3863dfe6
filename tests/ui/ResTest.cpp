#include "ui/Res.h"

#include <gtest/gtest.h>

// This test's resources hold a 24×16 app_icon, a slate_logo_white that is no image, and no
// slate_logo_black.
TEST(Res, ImagesThatLoadAreThereAndTheRestAreLeftOut)
{
    const std::optional<QImage> icon = Res::image(QStringLiteral("app_icon"));
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->size(), QSize(24, 16));
    EXPECT_EQ(icon->pixelColor(3, 3), QColor(0xf2, 0xef, 0xe6));
    EXPECT_FALSE(Res::image(QStringLiteral("slate_logo_white")));
    EXPECT_FALSE(Res::image(QStringLiteral("slate_logo_black")));
    EXPECT_FALSE(Res::image(QStringLiteral("app_icon.png")));
}

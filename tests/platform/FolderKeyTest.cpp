#include "platform/FolderKey.h"

#include <QDir>
#include <QUrl>
#include <QVariant>

#include <gtest/gtest.h>

// Every spelling of one folder the app meets (a path from the engine, a file URL from a
// chooser or a drive, its text from QML) gives one key, so a folder is never listed twice
// nor missed in a look-up.
TEST(FolderKey, EverySpellingOfAFolderGivesOneKey)
{
    const struct {
        QVariant in;
        QString key;
    } cases[] = {
        {u"/media/u/A001//CLIPS/../"_qs, u"/media/u/A001"_qs},
        {u"/media/u/A001/"_qs, u"/media/u/A001"_qs},
        {u"/"_qs, u"/"_qs},
        {u"card"_qs, QDir::currentPath() + u"/card"_qs},
        {u"file:///media/u/T7%20Shield/A001/"_qs, u"/media/u/T7 Shield/A001"_qs},
        {QUrl::fromLocalFile(u"/media/u/盘/A001/./"_qs), u"/media/u/盘/A001"_qs},
        {QUrl::fromLocalFile(u"/"_qs), u"/"_qs},
        {u""_qs, QString()},
        {QUrl(), QString()},
        {QVariant(), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in.toString().toStdString());
        EXPECT_EQ(folderKey(c.in), c.key);
        if (c.in.metaType().id() == QMetaType::QUrl)
            EXPECT_EQ(folderKey(c.in.toUrl()), c.key);
        else
            EXPECT_EQ(folderKey(c.in.toString()), c.key);
    }
}

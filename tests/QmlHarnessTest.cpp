/*
 * Tests the QML test harness itself: that it notices broken pages, finds names used on App that
 * the models lack, and can load and operate the app's window. The name check scans a directory of
 * QML files against a list of meta-objects and returns the unknown paths below App. The other
 * tests load a page from text or the main window and read back warnings or item state.
 */
#include "FakeAppModel.h"
#include "SetupFakeModel.h"
#include "QmlHarness.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

// A page that goes wrong must fail the test that loads it, even where QML only warns.
TEST(QmlHarness, CatchesBindingLoopsAndTypeErrors)
{
    // In the first page width and height each need the other plus one, so they never settle. In
    // the second, nothing is undefined, and reading size from it throws while the binding runs.
    const struct { const char *name; const char *qml; const char *warning; } cases[] = {
        {"binding loop", "import QtQuick\nItem { width: height + 1; height: width + 1 }", "Binding loop"},
        {"type error", "import QtQuick\nItem { property var nothing; width: nothing.size }", "TypeError"},
        {"missing module", "import QtQuick\nimport Zelk.NoSuchModule\nItem {}", "NoSuchModule"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case keeps one page's warnings apart from the next.
        QmlHarness h;
        h.loadPage(c.qml);
        const QStringList warnings = h.takeWarnings();
        EXPECT_TRUE(warnings.join(QLatin1Char('\n')).contains(QLatin1String(c.warning))) << warnings.join(QLatin1Char('\n')).toStdString();
    }
}

TEST(QmlHarness, FindsAppNamesThatNeitherTheModelNorTheFakeHas)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile page(dir.filePath(QStringLiteral("Page.qml")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("import QtQuick\nimport Zelk\n"
               "Text { text: App.alert + App.nosuch + App.settings.nosuch; visible: App.reduceMotion && App.settings.strict }\n");
    // Closing flushes the text to disk, where the scan reads it.
    page.close();
    const QList<const QMetaObject *> models{&AppModel::staticMetaObject, &FakeAppModel::staticMetaObject,
                                            &SetupFakeModel::staticMetaObject};
    // alert, reduceMotion, settings and settings.strict are known, so two paths remain, in the
    // order the page uses them.
    EXPECT_EQ(QmlHarness::unknownAppNames(dir.path(), models),
              (QStringList{QStringLiteral("nosuch"), QStringLiteral("settings.nosuch")}));

    EXPECT_EQ(QmlHarness::unknownAppNames(QStringLiteral(ZELK_APP_DIR), models), QStringList());
    // The app runs on the real model alone: every name the views use must be its own.
    EXPECT_EQ(QmlHarness::unknownAppNames(QStringLiteral(ZELK_APP_DIR), {&AppModel::staticMetaObject}), QStringList());

    // The same below App.proxies, which the fake model fills with its own stand-in.
    page.open(QIODevice::WriteOnly);
    // Opening write-only truncates the file, so the names from the earlier page are gone.
    page.write("import QtQuick\nimport Zelk\nText { text: App.proxies.sheet + App.proxies.nosuch }\n");
    page.close();
    EXPECT_EQ(QmlHarness::unknownAppNames(dir.path(), models), QStringList{QStringLiteral("proxies.nosuch")});

    // And one level further down, in an object a part holds.
    page.open(QIODevice::WriteOnly);
    page.write("import QtQuick\nimport Zelk\n"
               "Text { text: App.sources.layout.sourceCaption(2) + App.sources.layout.nosuch(2) + App.history.nosuch }\n");
    page.close();
    // The known sourceCaption call is not reported, and an unknown call comes back as its path
    // without the arguments.
    EXPECT_EQ(QmlHarness::unknownAppNames(dir.path(), models),
              (QStringList{QStringLiteral("sources.layout.nosuch"), QStringLiteral("history.nosuch")}));
}

TEST(QmlHarness, LoadsTheAppWindowAndDrivesAControl)
{
    QmlHarness h;
    QQuickWindow *window = h.loadMain();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), QStringLiteral("ZELK"));
    EXPECT_EQ(window->size(), QSize(QmlHarness::kWidth, QmlHarness::kHeight));
    h.saveScreen(QStringLiteral("main"));

    // The button counts its own clicks, which shows that the simulated click reached onClicked
    // exactly once.
    QQuickItem *button = h.loadPage(R"QML(
import QtQuick
import "qml/components"
GhostButton { objectName: "retry"; property int clicks: 0; text: "重试"; tip: "再试一次"; onClicked: clicks++ }
)QML");
    ASSERT_NE(button, nullptr);
    h.click("retry");
    EXPECT_SOON(button->property("clicks").toInt() == 1);
    EXPECT_EQ(h.tip("retry"), QStringLiteral("再试一次"));
    EXPECT_EQ(h.text("retry"), QStringLiteral("重试"));
    EXPECT_TRUE(h.app().reduceMotion());
}

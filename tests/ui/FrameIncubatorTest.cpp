#include "ui/FrameIncubator.h"

#include "WaitFor.h"

#include <QQmlComponent>
#include <QQmlEngine>

#include <gtest/gtest.h>

#include <memory>

// What the views make asynchronously is made to the end, over as many turns as it takes (each
// object here takes a millisecond to make, more than one turn holds), and then the turns stop.
TEST(FrameIncubator, MakesEveryAsynchronousObjectOverAsManyTurnsAsItTakes)
{
    QQmlEngine engine;
    FrameIncubator incubator;
    engine.setIncubationController(&incubator);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\n"
                      "Item {\n"
                      "    id: root\n"
                      "    property int made: 0\n"
                      "    Repeater {\n"
                      "        model: 40\n"
                      "        Loader {\n"
                      "            asynchronous: true\n"
                      "            sourceComponent: Item {\n"
                      "                Component.onCompleted: {\n"
                      "                    const start = Date.now()\n"
                      "                    while (Date.now() - start < 1) {}\n"
                      "                    ++root.made\n"
                      "                }\n"
                      "            }\n"
                      "        }\n"
                      "    }\n"
                      "}\n",
                      QUrl());
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root);
    EXPECT_EQ(root->property("made").toInt(), 0);   // nothing is made before the first turn
    EXPECT_GT(incubator.incubatingObjectCount(), 0);
    EXPECT_TRUE(waitFor([&] { return incubator.incubatingObjectCount() == 0; }));
    EXPECT_EQ(root->property("made").toInt(), 40);
}

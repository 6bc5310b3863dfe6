import QtQuick
import Zelk

// A tilted two-language rubber stamp. Set `landed` from false to true to play the landing:
// it drops from 2.6× to its size while turning from −14° to −5° and fading in, then its echo
// ring swells to 1.45× and fades out. Back to false runs the same way backward. Under reduce
// motion it takes either look at once.
Item {
    id: root
    property string en
    property string zh
    property color color: Theme.good
    property bool landed
    property real enSize: 40

    implicitWidth: words.implicitWidth + 2 * enSize * 0.48
    implicitHeight: words.implicitHeight + enSize * 0.3 + enSize * 0.22
    Accessible.role: Accessible.StaticText
    Accessible.name: en + " " + zh

    // 0 not landed, 1 landed; a lightly damped spring (0.26 s, damping 0.52) overshoots it
    // on the way in, so the stamp squashes a little past its size and rocks back.
    property real drop: landed ? 1 : 0
    Behavior on drop {
        enabled: !Look.reduceMotion
        SpringAnimation { spring: Motion.spring(0.26); damping: Motion.damping(0.26, 0.52); epsilon: 0.001 }
    }
    property real echo: landed ? 1 : 0
    Behavior on echo {
        enabled: !Look.reduceMotion
        SequentialAnimation {
            PauseAnimation { duration: 120 }
            NumberAnimation { duration: 550; easing.type: Easing.OutQuad }
        }
    }

    Item {
        id: body
        objectName: "stampBody"
        anchors.fill: parent
        scale: 2.6 - 1.6 * root.drop
        rotation: -14 + 9 * root.drop
        opacity: Math.max(0, Math.min(1, root.drop))

        Rectangle {
            objectName: "stampRing"
            anchors.fill: parent
            radius: 6
            color: "transparent"
            border.width: 2
            border.color: root.color
            scale: 1 + 0.45 * root.echo
            opacity: 0.7 * (1 - root.echo)
        }

        Column {
            id: words
            x: root.enSize * 0.48
            y: root.enSize * 0.3
            Text {
                objectName: "stampEn"
                anchors.horizontalCenter: parent.horizontalCenter
                text: root.en
                font: Theme.figure(root.enSize, 3)
                color: root.color
            }
            Text {
                objectName: "stampZh"
                anchors.horizontalCenter: parent.horizontalCenter
                text: root.zh
                font: Theme.text(root.enSize * 0.28, Font.Black, 6)
                color: root.color
            }
        }

        Rectangle {
            anchors.fill: parent
            radius: 6
            color: "transparent"
            border.width: 3
            border.color: root.color
        }
    }
}

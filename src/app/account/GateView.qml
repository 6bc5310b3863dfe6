import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"
import "../qml/intro"

// The login and registration screen, shown in place of the application while no account is
// signed in. Every decision is the form's; this file lays it out.
Item {
    id: root
    objectName: "gateView"
    property AuthStore auth
    // The content is revealed (rise-in, first focus) / the title starts typing.
    property bool shown: false
    property bool hello: false

    readonly property int formWidth: 360
    implicitWidth: page.implicitWidth
    implicitHeight: page.implicitHeight

    GateForm {
        id: form
        objectName: "gateForm"
        auth: root.auth
        shown: root.shown
        onFocusChanged: root.applyFocus()
    }

    function fieldFor(f) {
        switch (f) {
        case GateForm.Name: return nameField
        case GateForm.Email: return emailField
        case GateForm.Code: return codeField
        case GateForm.Password: return passwordField
        }
        return null
    }
    function applyFocus() {
        const field = fieldFor(form.focus)
        if (field && !field.activeFocus)
            field.forceActiveFocus()
    }
    Component.onCompleted: applyFocus()

    Keys.onReturnPressed: form.submit()
    Keys.onEnterPressed: form.submit()

    component FieldRow: Column {
        id: row
        property string en
        property string zh
        property alias input: slot.children
        property bool focused: false
        width: parent ? parent.width : 0
        spacing: 6

        Eyebrow { en: row.en; zh: row.zh; color: Theme.amber }
        Item {
            id: slot
            width: parent.width
            height: 30
        }
        Rectangle {
            width: parent.width
            height: row.focused ? 2 : 1
            color: row.focused ? Theme.amber : Theme.line
        }
    }

    // Inline components see no ids of this file: the form is handed in.
    component Input: TextField {
        property GateForm gateForm
        property int field: GateForm.NoField
        anchors.fill: parent
        leftPadding: 0
        rightPadding: 0
        topPadding: 0
        bottomPadding: 0
        verticalAlignment: TextInput.AlignVCenter
        background: null
        color: Theme.chalk
        placeholderTextColor: Theme.faint
        selectionColor: Theme.alpha(Theme.amber, 0.4)
        selectedTextColor: Theme.chalk
        font: Theme.text(15)
        onActiveFocusChanged: if (activeFocus && gateForm) gateForm.focus = field
        onAccepted: if (gateForm) gateForm.submit()
    }

    Column {
        id: page
        anchors.centerIn: parent
        spacing: 0

        BrandSlot {
            objectName: "gateBrand"
            anchors.horizontalCenter: parent.horizontalCenter
            markScale: 1.8
        }
        Item { width: 1; height: 22 }
        TypeOn {
            objectName: "gateTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: form.title
            shown: root.hello
            size: 22
        }
        Item { width: 1; height: 8 }
        Rise {
            anchors.horizontalCenter: parent.horizontalCenter
            shown: root.shown
            delay: 0
            Text {
                objectName: "gateSubtitle"
                text: "登录后就可以开始拷卡 · 校验 · 出报告"
                font: Theme.text(13)
                color: Theme.dim
            }
        }
        Item { width: 1; height: 30 }
        Rise {
            anchors.horizontalCenter: parent.horizontalCenter
            shown: root.shown
            delay: 0.08

            Column {
                width: root.formWidth
                spacing: 18

                FieldRow {
                    objectName: "nameRow"
                    en: "NAME"
                    zh: "名字"
                    focused: nameField.activeFocus
                    visible: opacity > 0
                    opacity: form.mode === GateForm.Register ? 1 : 0
                    Behavior on opacity { enabled: !Look.reduceMotion; NumberAnimation { duration: 220; easing.type: Easing.OutCubic } }
                    input: Input {
                        id: nameField
                        objectName: "nameField"
                        gateForm: form
                        field: GateForm.Name
                        placeholderText: "报告里显示的名字"
                        text: form.name
                        onTextEdited: form.name = text
                    }
                }
                FieldRow {
                    objectName: "emailRow"
                    en: "EMAIL"
                    zh: "邮箱"
                    focused: emailField.activeFocus
                    input: Input {
                        id: emailField
                        objectName: "emailField"
                        gateForm: form
                        field: GateForm.Email
                        placeholderText: "name@example.com"
                        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                        text: form.email
                        onTextEdited: form.email = text
                    }
                }
                FieldRow {
                    objectName: "codeRow"
                    en: "CODE"
                    zh: "邮件里的 6 位验证码"
                    focused: codeField.activeFocus
                    visible: opacity > 0
                    opacity: form.wantsCode ? 1 : 0
                    Behavior on opacity { enabled: !Look.reduceMotion; NumberAnimation { duration: 220; easing.type: Easing.OutCubic } }
                    input: [
                        Input {
                            id: codeField
                            objectName: "codeField"
                            gateForm: form
                            anchors.fill: undefined
                            anchors.left: parent.left
                            anchors.right: sendCodeButton.left
                            anchors.rightMargin: 10
                            height: parent.height
                            field: GateForm.Code
                            placeholderText: "000000"
                            font: Theme.mono(15)
                            inputMethodHints: Qt.ImhDigitsOnly
                            text: form.code
                            onTextEdited: form.code = text
                        },
                        GhostButton {
                            id: sendCodeButton
                            objectName: "sendCodeButton"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            tint: Theme.chalk
                            text: form.codeButtonText
                            enabled: form.codeButtonEnabled
                            opacity: enabled ? 1 : 0.45
                            onClicked: form.sendCode()
                        }
                    ]
                }
                FieldRow {
                    objectName: "passwordRow"
                    en: "PASSWORD"
                    zh: form.passwordCaption
                    focused: passwordField.activeFocus
                    input: Input {
                        id: passwordField
                        objectName: "passwordField"
                        gateForm: form
                        field: GateForm.Password
                        placeholderText: form.passwordPlaceholder
                        echoMode: TextInput.Password
                        text: form.password
                        onTextEdited: form.password = text
                    }
                }

                Row {
                    objectName: "gateErrorRow"
                    width: root.formWidth
                    spacing: 6
                    visible: opacity > 0
                    opacity: form.error !== "" ? 1 : 0
                    Behavior on opacity { enabled: !Look.reduceMotion; NumberAnimation { duration: 220; easing.type: Easing.OutCubic } }
                    Symbol {
                        anchors.top: parent.top
                        anchors.topMargin: 1
                        name: "exclamationmark.triangle.fill"
                        size: 13
                        color: Theme.bad
                    }
                    Text {
                        objectName: "gateError"
                        width: root.formWidth - 19
                        text: form.error
                        wrapMode: Text.Wrap
                        font: Theme.text(12.5)
                        color: Theme.bad
                    }
                }

                PrimaryButton {
                    id: submitButton
                    objectName: "submitButton"
                    width: root.formWidth
                    // Typing keeps its field: Return in any field submits.
                    focusPolicy: Qt.NoFocus
                    text: form.submitText
                    enabled: form.canSubmit
                    onClicked: form.submit()
                    contentItem: Item {
                        implicitWidth: children[0].implicitWidth
                        implicitHeight: children[0].implicitHeight
                        Row {
                            anchors.centerIn: parent
                            spacing: 8
                            BusyIndicator {
                                objectName: "submitBusy"
                                visible: form.busy
                                running: form.busy
                                width: 16
                                height: 16
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: submitButton.text
                                font: submitButton.font
                                color: submitButton.ink
                            }
                        }
                    }
                }
            }
        }
        Item { width: 1; height: 22 }
        Rise {
            anchors.horizontalCenter: parent.horizontalCenter
            shown: root.shown
            delay: 0.16

            Column {
                spacing: 10
                Button {
                    id: switchButton
                    objectName: "switchModeButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    flat: true
                    focusPolicy: Qt.NoFocus
                    padding: 2
                    background: null
                    text: form.switchText
                    font: Theme.text(13, Font.Medium)
                    contentItem: Text {
                        text: switchButton.text
                        font: switchButton.font
                        color: Theme.amber
                        opacity: switchButton.down ? 0.7 : 1
                    }
                    onClicked: form.switchMode()
                }
                Text {
                    objectName: "gateNote"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "ZELK 账号登录一次，这台电脑离线也能拷卡。"
                    font: Theme.text(11.5)
                    color: Theme.faint
                }
            }
        }
    }
}

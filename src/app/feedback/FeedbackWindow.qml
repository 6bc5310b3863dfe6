import QtQuick
import QtQuick.Controls
import Zelk.Feedback
import "../qml/components"

// The server's feedback page in a window of its own. The page shows only once it has loaded;
// until then a spinner, and after a failure (or where the web engine can't start) a short line
// with Retry and Open in Browser.
Window {
    id: window
    objectName: "feedbackWindow"

    required property url url
    required property bool zh
    required property string storagePath
    // "loading", "ready" or "failed"
    property string loadState: "loading"
    // Each retry makes a new web view, which loads the page anew.
    property int attempt: 0
    // WebEngine has no time-out of its own.
    property int loadTimeout: 60000
    // Where the web engine can't start here (its helper program is missing) no page is made,
    // since making one would end the whole app: the window shows its failure state instead.
    property bool engineReady: policy.engineAvailable()

    width: 480
    height: 680
    minimumWidth: 380
    minimumHeight: 480
    color: Theme.ink

    function retry() {
        engineReady = policy.engineAvailable();
        loadState = engineReady ? "loading" : "failed";
        attempt += 1;
        showPage();
    }
    function showPage() {
        if (engineReady && pageLoader.status === Loader.Null)
            pageLoader.setSource("FeedbackPage.qml", { host: window, policy: policy });
    }

    Component.onCompleted: {
        if (engineReady)
            showPage();
        else
            loadState = "failed";
    }

    FeedbackPolicy { id: policy }

    Loader {
        id: pageLoader
        objectName: "feedbackPage"
        anchors.fill: parent
        // The engine's module missing or broken: the same failure state.
        onStatusChanged: if (status === Loader.Error) window.loadState = "failed"
    }

    Timer {
        interval: window.loadTimeout
        running: window.loadState === "loading"
        onTriggered: window.loadState = "failed"
    }

    BusyIndicator {
        objectName: "feedbackSpinner"
        anchors.centerIn: parent
        visible: window.loadState === "loading"
        running: visible
        Accessible.name: window.zh ? "正在加载反馈页" : "Loading feedback"
    }

    Column {
        objectName: "feedbackFailure"
        anchors.centerIn: parent
        width: parent.width - 48
        spacing: 14
        visible: window.loadState === "failed"

        Text {
            objectName: "feedbackFailureText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Theme.chalk
            font.family: Theme.fontFamily
            font.pixelSize: 14
            text: window.zh ? "暂时无法加载反馈页，请检查网络连接。" : "Couldn’t load feedback. Check your internet connection."
        }
        Button {
            objectName: "feedbackRetry"
            anchors.horizontalCenter: parent.horizontalCenter
            font.family: Theme.fontFamily
            text: window.zh ? "重试" : "Retry"
            onClicked: window.retry()
        }
        Button {
            objectName: "feedbackOpenInBrowser"
            anchors.horizontalCenter: parent.horizontalCenter
            font.family: Theme.fontFamily
            text: window.zh ? "在浏览器中打开" : "Open in Browser"
            onClicked: policy.openOutside(window.url)
        }
    }
}

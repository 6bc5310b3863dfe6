import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtWebEngine
import Zelk.Feedback
import "../components"

// The server's feedback page in a window of its own. The page shows only once it has loaded;
// until then a spinner, and after a failure a short line with Retry and Open in Browser.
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

    width: 480
    height: 680
    minimumWidth: 380
    minimumHeight: 480
    color: Theme.ink

    function retry() {
        loadState = "loading";
        attempt += 1;
    }

    FeedbackPolicy { id: policy }

    // Named, so that cookies and site data outlive the window and the app.
    WebEngineProfile {
        id: profile
        storageName: "feedback"
        offTheRecord: false
        persistentStoragePath: window.storagePath
        cachePath: window.storagePath + "/cache"
    }

    Repeater {
        model: [window.attempt]

        WebEngineView {
            id: web
            objectName: "feedbackWeb"
            required property int modelData
            // Set when a load starts over a shown page: a load cancelled then leaves it shown.
            property bool wasReady: false

            width: window.width
            height: window.height
            profile: profile
            backgroundColor: Theme.ink
            opacity: window.loadState === "ready" ? 1 : 0
            enabled: window.loadState === "ready"
            Accessible.ignored: window.loadState !== "ready"
            url: window.url

            onLoadingChanged: loadingInfo => {
                switch (loadingInfo.status) {
                case WebEngineView.LoadStartedStatus:
                    wasReady = window.loadState === "ready";
                    window.loadState = "loading";
                    break;
                case WebEngineView.LoadSucceededStatus:
                    window.loadState = "ready";
                    break;
                case WebEngineView.LoadStoppedStatus:
                    if (window.loadState === "loading" && wasReady)
                        window.loadState = "ready";
                    break;
                case WebEngineView.LoadFailedStatus:
                    // -3 is Chromium's "aborted": a load replaced or cancelled, not a failure.
                    if (loadingInfo.errorDomain === WebEngineView.InternalErrorDomain && loadingInfo.errorCode === -3) {
                        if (window.loadState === "loading" && wasReady)
                            window.loadState = "ready";
                    } else {
                        window.loadState = "failed";
                    }
                    break;
                }
            }
            onNavigationRequested: request => {
                const decision = policy.navigate(window.url, request.url,
                                                 request.navigationType === WebEngineNavigationRequest.LinkClickedNavigation,
                                                 request.isMainFrame);
                if (decision === FeedbackPolicy.Fail)
                    window.loadState = "failed";
                if (decision === FeedbackPolicy.Allow)
                    request.accept();
                else
                    request.reject();
            }
            // Never a second view: what asks for a window opens outside, when it may.
            onNewWindowRequested: request => policy.openOutside(request.requestedUrl)
            // The page's console (and Chromium's error pages') is the page's own business.
            onJavaScriptConsoleMessage: (level, message, lineNumber, sourceID) => {}
            onRenderProcessTerminated: (terminationStatus, exitCode) => window.loadState = "failed"
            onFileDialogRequested: request => {
                request.accepted = true;
                chooser.request = request;
                chooser.open();
            }
        }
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

    FileDialog {
        id: chooser
        objectName: "feedbackFileChooser"
        property var request: null
        title: window.zh ? "选择图片" : "Choose Images"
        fileMode: request && request.mode === FileDialogRequest.FileModeOpenMultiple ? FileDialog.OpenFiles : FileDialog.OpenFile
        nameFilters: [(window.zh ? "图片" : "Images") + " (*.png *.jpg *.jpeg *.webp *.heic)"]
        onAccepted: {
            request.dialogAccept(selectedFiles.map(file => file.toString()));
            request = null;
        }
        onRejected: {
            request.dialogReject();
            request = null;
        }
    }
}

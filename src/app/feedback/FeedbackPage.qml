import QtQuick
import QtQuick.Dialogs
import QtWebEngine
import Zelk.Feedback
import "../qml/components"

// The web side of the feedback window: its profile, one view per attempt and the image chooser
// of the page's uploads. Made only where the web engine can start; the window keeps the state.
Item {
    id: page

    // The window, which keeps url, zh, storagePath, attempt and loadState.
    required property var host
    required property FeedbackPolicy policy

    anchors.fill: parent

    // Named, so that cookies and site data outlive the window and the app.
    WebEngineProfile {
        id: profile
        storageName: "feedback"
        offTheRecord: false
        persistentStoragePath: page.host.storagePath
        cachePath: page.host.storagePath + "/cache"
    }

    Repeater {
        model: [page.host.attempt]

        WebEngineView {
            id: web
            objectName: "feedbackWeb"
            required property int modelData
            // Set when a load starts over a shown page: a load cancelled then leaves it shown.
            property bool wasReady: false

            // Stopped as the window closes: a view destroyed in the middle of a load calls back
            // into its gone context (Qt 6.4 crashes), so the window waits until none loads.
            Connections {
                target: page.host
                function onClosing() { web.stop() }
            }

            width: page.width
            height: page.height
            profile: profile
            backgroundColor: Theme.ink
            opacity: page.host.loadState === "ready" ? 1 : 0
            enabled: page.host.loadState === "ready"
            Accessible.ignored: page.host.loadState !== "ready"
            url: page.host.url

            onLoadingChanged: loadingInfo => {
                switch (loadingInfo.status) {
                case WebEngineView.LoadStartedStatus:
                    wasReady = page.host.loadState === "ready";
                    page.host.loadState = "loading";
                    break;
                case WebEngineView.LoadSucceededStatus:
                    page.host.loadState = "ready";
                    break;
                case WebEngineView.LoadStoppedStatus:
                    if (page.host.loadState === "loading" && wasReady)
                        page.host.loadState = "ready";
                    break;
                case WebEngineView.LoadFailedStatus:
                    // -3 is Chromium's "aborted": a load replaced or cancelled, not a failure.
                    if (loadingInfo.errorDomain === WebEngineView.InternalErrorDomain && loadingInfo.errorCode === -3) {
                        if (page.host.loadState === "loading" && wasReady)
                            page.host.loadState = "ready";
                    } else {
                        page.host.loadState = "failed";
                    }
                    break;
                }
            }
            onNavigationRequested: request => {
                const decision = page.policy.navigate(page.host.url, request.url,
                                                 request.navigationType === WebEngineNavigationRequest.LinkClickedNavigation,
                                                 request.isMainFrame);
                if (decision === FeedbackPolicy.Fail)
                    page.host.loadState = "failed";
                if (decision === FeedbackPolicy.Allow)
                    request.accept();
                else
                    request.reject();
            }
            // Never a second view: what asks for a window opens outside, when it may.
            onNewWindowRequested: request => page.policy.openOutside(request.requestedUrl)
            // The page's console (and Chromium's error pages') is the page's own business.
            onJavaScriptConsoleMessage: (level, message, lineNumber, sourceID) => {}
            onRenderProcessTerminated: (terminationStatus, exitCode) => page.host.loadState = "failed"
            onFileDialogRequested: request => {
                request.accepted = true;
                chooser.request = request;
                chooser.open();
            }
        }
    }

    FileDialog {
        id: chooser
        objectName: "feedbackFileChooser"
        property var request: null
        title: page.host.zh ? "选择图片" : "Choose Images"
        fileMode: request && request.mode === FileDialogRequest.FileModeOpenMultiple ? FileDialog.OpenFiles : FileDialog.OpenFile
        nameFilters: [(page.host.zh ? "图片" : "Images") + " (*.png *.jpg *.jpeg *.webp *.heic)"]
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

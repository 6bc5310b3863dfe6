import QtQuick
import QtQuick.Controls
import Zelk
import "../components"
import "../../account"
import "../intro" as Intro
import "../onboarding"
import "../../setup"
import "../../runs"
import "../../backups"
import "../../proxies"
import "../../projects"
import "../../settings"

// The window's content: the gate or the application, the page of the model's state, every
// overlay above it, the one alert and the three sheets.
Item {
    id: root
    objectName: "rootView"

    readonly property var account: App.auth ? App.auth.account : undefined
    readonly property bool inside: App.inside
    readonly property string pageID: App.pageID
    readonly property bool pickerUp: App.projects.picker !== undefined && App.projects.picker !== null
    property bool showProxyPresets: false
    // The guide records itself as done when it closes; the stored value is read once.
    property bool onboardingDone: App.history.onboardingDone
    // The overlays, sheets and dialogs below register themselves with the model, which
    // keeps every automatic start and page shortcut back while one is up.
    readonly property bool autoStartVisible: inside && sequencer.contentIn && !Look.modalOpen
    readonly property bool columnBlocked: showProxyPresets || sequencer.showOnboarding || pickerUp
    readonly property alias sequencer: sequencer

    StartupSequencer {
        id: sequencer
        objectName: "startupSequencer"
        services: App.startupServices
        inside: root.inside
        reduceMotion: Look.reduceMotion
        introOn: App.settings.introOn
        hasRun: App.runs.hasRun
        onHome: App.screen === "home"
        accountName: root.account ? root.account.name : ""
        confirmedAccountID: App.auth ? App.auth.confirmedAccountID : ""
        onboardingDone: root.onboardingDone
        gateLeave: (Look.reduceMotion ? 250 : Motion.flyDuration) / 1000
    }
    // While the greeting types and lands, the page under it takes no pointer.
    readonly property bool greeting: sequencer.greet === GreetPhase.Typing
                                     || sequencer.greet === GreetPhase.Landing

    Connections {
        target: App
        ignoreUnknownSignals: true
        function onReplayOnboarding() { sequencer.replayOnboarding() }
    }
    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Qt.application.state === Qt.ApplicationActive)
                sequencer.activated()
        }
    }

    function reportAutoStart() {
        App.autoStartVisible = autoStartVisible
        if (!autoStartVisible)
            App.sources.cancelAutomaticStart()
    }
    onAutoStartVisibleChanged: reportAutoStart()
    onPageIDChanged: showProxyPresets = false
    onInsideChanged: {
        if (!inside && pickerUp)
            App.projects.picker = null
    }
    Component.onCompleted: {
        reportAutoStart()
        sequencer.firstShow()
    }
    Component.onDestruction: {
        App.autoStartVisible = false
        App.sources.cancelAutomaticStart()
    }

    ModalRegistration { name: "projectPicker"; up: root.pickerUp }
    ModalRegistration { name: "onboarding"; up: sequencer.showOnboarding }
    ModalRegistration { name: "proxyPresets"; up: root.showProxyPresets }
    ModalRegistration { name: "reportOverlay"; up: reportLayer.wanted }
    ModalRegistration { name: "alert"; up: alert.visible }
    ModalRegistration { name: "verificationSheet"; up: verificationSheet.visible }
    ModalRegistration { name: "proxyDetailsSheet"; up: proxyDetailsSheet.visible }
    ModalRegistration { name: "proxySheet"; up: proxySheet.visible }

    // A frame in this view's coordinates, or null.
    function frameOf(item) {
        if (!item || width <= 0 || height <= 0 || header.width <= 0)
            return null
        // Reads the place and size of the item and of every parent up to here, so that a
        // layout change anywhere above it (a loader growing to its content, a form column
        // recentring) maps it again.
        let moved = 0
        for (let p = item; p && p !== root; p = p.parent)
            moved += p.x + p.y + p.width + p.height
        if (moved < -1e9)
            return null
        return item.mapToItem(root, 0, 0, item.width, item.height)
    }

    Rectangle {
        id: column
        objectName: "rootColumn"
        anchors.fill: parent
        color: Theme.ink
        enabled: !root.columnBlocked
        Accessible.ignored: root.columnBlocked

        RootHeader {
            id: header
            anchors.left: parent.left
            anchors.right: parent.right
            height: 58
            inside: root.inside
            entered: sequencer.entered
        }

        ClapperBar {
            id: clapper
            objectName: "clapperBar"
            z: 1
            anchors.top: header.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            entered: sequencer.entered
        }

        Loader {
            id: autoStartLoader
            active: root.inside && App.sources.countdown !== undefined && App.sources.countdown !== null
            anchors.top: clapper.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            height: active ? implicitHeight : 0
            sourceComponent: AutoStartBar { countdown: App.sources.countdown }
        }

        Item {
            id: pageArea
            objectName: "pageArea"
            anchors.top: autoStartLoader.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            clip: true

            // 1 while the application is shown, 0 while the gate is: the application comes in
            // from 18 below as it fades in and leaves the same way, the gate fades across it.
            property real appIn: root.inside ? 1 : 0
            Behavior on appIn {
                NumberAnimation {
                    duration: Look.reduceMotion ? 250 : Motion.flyDuration
                    easing.type: Look.reduceMotion ? Easing.OutCubic : Easing.BezierSpline
                    easing.bezierCurve: Motion.fly
                }
            }

            // The page on show. A new pageID replaces it only once a picture of the old page
            // is taken, so the old page leaves as that picture while just one live page exists.
            property string shownPageID
            Component.onCompleted: shownPageID = root.pageID
            property bool grabbing: false
            readonly property Item shownFrame: {
                const frames = pageArea.children
                for (let i = 0; i < frames.length; ++i)
                    if (frames[i].objectName === "page")
                        return frames[i]
                return null
            }
            function replacePage() {
                if (shownPageID === root.pageID || grabbing)
                    return
                const old = shownFrame
                if (!old || !root.inside || appIn < 1 || !root.visible || old.opacity <= 0) {
                    grabWait.stop()
                    shownPageID = root.pageID
                    return
                }
                // Input stops at the shield, not by disabling the page: a disabled page would be
                // pictured with its amber buttons turned grey.
                grabbing = true
                const ask = ++grabAsk
                const started = old.grabToImage(function (result) {
                    // A late answer (the window was not drawn in time) brings no picture.
                    if (ask !== grabAsk || !grabbing)
                        return
                    pageArea.finishReplace(old, result.url)
                })
                if (started)
                    grabWait.restart()
                else
                    switchNow()
            }
            property int grabAsk: 0
            function switchNow() {
                finishReplace(shownFrame, "")
            }
            // The page came back before it was replaced: it stays, usable again.
            function finishReplace(old, picture) {
                grabWait.stop()
                grabbing = false
                if (root.pageID === shownPageID)
                    return
                if (picture !== "")
                    leaving.show(picture)
                shownPageID = root.pageID
            }
            // A window that is not drawn (minimized, covered) never answers the grab: the page
            // is replaced anyway, without a picture.
            Timer {
                id: grabWait
                interval: 150
                onTriggered: pageArea.switchNow()
            }
            Connections {
                target: root
                function onPageIDChanged() { pageArea.replacePage() }
            }

            // One delegate per identity: a new pageID builds a new page. It stays while the
            // application leaves for the gate.
            Repeater {
                model: pageArea.shownPageID !== "" && (root.inside || pageArea.appIn > 0) ? [pageArea.shownPageID] : []
                delegate: Item {
                    id: pageFrame
                    required property string modelData
                    objectName: "page"
                    property string pageID: modelData
                    readonly property string projectName: pageID.startsWith("project:") ? pageID.slice(8) : ""
                    readonly property string proxyBatch: pageID.startsWith("proxy:") ? pageID.slice(6) : ""
                    width: pageArea.width
                    height: pageArea.height
                    // Its own entrance when it replaces another page (a fade, on the leaving
                    // picture's clock), times the application's.
                    property real fade: 0
                    opacity: fade * pageArea.appIn
                    transform: Translate {
                        y: Look.reduceMotion ? 0 : 18 * (1 - pageArea.appIn)
                    }
                    readonly property Item view: pageLoader.item
                    Component.onCompleted: enter.start()
                    NumberAnimation {
                        id: enter
                        target: pageFrame
                        property: "fade"
                        to: 1
                        duration: 160
                        easing.type: Easing.OutCubic
                    }
                    // The page follows its own identity, not the model's screen, so it never
                    // turns into the next page while it is being replaced.
                    Loader {
                        id: pageLoader
                        anchors.fill: parent
                        // A project's page is long: it is made across frames, the window
                        // drawing in between, instead of in one stretch of the window's thread.
                        asynchronous: pageFrame.projectName !== ""
                        sourceComponent: {
                            const id = pageFrame.pageID
                            if (id === "run")
                                return runPage
                            if (id === "setup")
                                return setupPage
                            if (id === "settings")
                                return settingsPage
                            if (id.startsWith("project:"))
                                return projectPage
                            if (id.startsWith("proxy:"))
                                return proxyPage
                            return homePage
                        }
                    }
                }
            }

            // The picture of the page just replaced: it fades out as the new page fades in, on
            // the same ease-out, and is dropped at the end. It takes no input.
            Image {
                id: leaving
                objectName: "leavingPage"
                z: -1
                width: pageArea.width
                height: pageArea.height
                visible: false
                enabled: false
                cache: false
                property real gone: 0
                opacity: 1 - gone
                function show(url) {
                    leave.stop()
                    source = url
                    gone = 0
                    visible = true
                    leave.start()
                }
                ParallelAnimation {
                    id: leave
                    NumberAnimation {
                        target: leaving
                        property: "gone"
                        from: 0
                        to: 1
                        duration: 160
                        easing.type: Easing.OutCubic
                    }
                    onFinished: {
                        leaving.visible = false
                        leaving.source = ""
                    }
                }
            }

            // The page takes no pointer input while it is being pictured, while the greeting
            // lands over it and while the application leaves for the gate. It is held here, not
            // disabled: a disabled page would turn its amber buttons grey as it goes.
            MouseArea {
                objectName: "pageShield"
                anchors.fill: parent
                z: 5
                visible: pageArea.grabbing || !root.inside || root.greeting
                hoverEnabled: true
                acceptedButtons: Qt.AllButtons
                onWheel: wheel => wheel.accepted = true
            }

            Loader {
                objectName: "gateLayer"
                active: !root.inside || pageArea.appIn < 1
                anchors.fill: parent
                z: 6
                opacity: 1 - pageArea.appIn
                enabled: !root.inside
                sourceComponent: GateView {
                    auth: App.auth
                    shown: sequencer.entered
                    hello: sequencer.gateHello
                }
            }
        }
    }

    Component { id: runPage; RunView { entered: sequencer.contentIn } }
    Component { id: homePage; HomeView { greet: sequencer.greet; entered: sequencer.contentIn } }
    Component {
        id: setupPage
        SetupView {
            entered: sequencer.contentIn
            projects: ProjectsForSetup {}
            runs: RunsForSetup {}
            showProxyPresets: root.showProxyPresets
            onShowProxyPresetsChanged: root.showProxyPresets = showProxyPresets
        }
    }
    Component {
        id: projectPage
        ProjectView {
            name: parent && parent.parent ? parent.parent.projectName : ""
            entered: sequencer.contentIn
        }
    }
    Component {
        id: settingsPage
        SettingsView {
            entered: sequencer.contentIn
            backupPlaces: DestinationsForSettings {}
            proxyWork: ProxyWork {}
        }
    }
    // Like the project page, the proxy page shows the batch its own identity names: while it
    // leaves, the model's screen already names the next one.
    Component {
        id: proxyPage
        ProxyView {
            batch: parent && parent.parent ? parent.parent.proxyBatch : ""
            entered: sequencer.contentIn
        }
    }

    // ---- Overlays, bottom to top ----
    readonly property Item currentPage: pageArea.shownFrame ? pageArea.shownFrame.view : null

    Intro.IntroLayer {
        anchors.fill: parent
        phase: sequencer.phase
        target: root.frameOf(Intro.IntroAnchors.brand)
    }
    Intro.GreetLayer {
        anchors.fill: parent
        text: sequencer.greeting
        phase: sequencer.greet
        target: root.frameOf(Intro.IntroAnchors.greet ? Intro.IntroAnchors.greet
                             : root.currentPage && root.currentPage.greetingTitle !== undefined
                               ? root.currentPage.greetingTitle : null)
    }
    Loader {
        readonly property Item anchorItem: root.currentPage && root.currentPage.proxyPresetAnchor !== undefined
                                           ? root.currentPage.proxyPresetAnchor : null
        active: root.showProxyPresets && anchorItem !== null
        anchors.fill: parent
        sourceComponent: ProxyPresetOverlay {
            anchor: root.frameOf(parent.anchorItem)
            width: 220
            onDismiss: root.showProxyPresets = false
        }
    }
    // The picker fades in and out over 0.18 s; while it leaves it keeps showing the last request.
    Loader {
        id: pickerLoader
        objectName: "pickerLayer"
        property var lastRequest: null
        active: root.pickerUp || opacity > 0
        anchors.fill: parent
        opacity: root.pickerUp ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }
        Connections {
            target: App.projects
            ignoreUnknownSignals: true
            function onProjectPickerChanged() {
                if (root.pickerUp)
                    pickerLoader.lastRequest = App.projects.picker
            }
        }
        Component.onCompleted: if (root.pickerUp) lastRequest = App.projects.picker
        sourceComponent: ProjectPickerView {
            request: root.pickerUp ? App.projects.picker : pickerLoader.lastRequest
            // Leaving, it takes no clicks or keys.
            enabled: root.pickerUp
        }
    }
    Loader {
        objectName: "onboardingLayer"
        active: sequencer.showOnboarding || opacity > 0
        anchors.fill: parent
        opacity: sequencer.showOnboarding ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }
        sourceComponent: OnboardingView {
            enabled: sequencer.showOnboarding
            objectName: "onboardingView"
            onDone: {
                root.onboardingDone = true
                sequencer.showOnboarding = false
            }
        }
    }
    // The report overlay fades in with its job and out once the model clears it, showing the
    // last job meanwhile.
    Item {
        id: reportLayer
        readonly property bool wanted: App.history.report !== undefined && App.history.report !== null
        property var lastJob: null
        anchors.fill: parent
        opacity: wanted ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }
        Connections {
            target: App.history
            ignoreUnknownSignals: true
            function onReportChanged() {
                if (reportLayer.wanted)
                    reportLayer.lastJob = App.history.report
            }
        }
        Loader {
            anchors.fill: parent
            active: reportLayer.visible
            sourceComponent: ReportOverlay { job: reportLayer.wanted ? App.history.report : reportLayer.lastJob }
        }
    }

    // ---- The one alert ----
    Dialog {
        id: alert
        objectName: "alertDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 360
        modal: true
        visible: App.alert !== ""
        title: "提示"
        closePolicy: Popup.CloseOnEscape
        padding: 20
        background: Rectangle {
            color: Theme.raised
            radius: 12
            border.color: Theme.line
        }
        header: Label {
            objectName: "alertTitle"
            text: alert.title
            color: Theme.chalk
            font: Theme.text(15, Font.DemiBold)
            leftPadding: 20
            rightPadding: 20
            topPadding: 18
        }
        Label {
            objectName: "alertText"
            width: parent.width
            text: App.alert
            wrapMode: Text.Wrap
            color: Theme.chalk
            font: Theme.text(13)
        }
        footer: Item {
            implicitHeight: ok.implicitHeight + 36
            PrimaryButton {
                id: ok
                objectName: "alertOkButton"
                anchors.right: parent.right
                anchors.rightMargin: 20
                anchors.top: parent.top
                text: "好"
                onClicked: alert.close()
            }
        }
        // Whichever way it closes, the text is gone.
        onClosed: App.dismissAlert()
    }

    // ---- Sheets: each clears its property when it closes ----
    RootSheet {
        id: verificationSheet
        objectName: "verificationSheet"
        open: App.backups.verifying
        sheetWidth: 680
        sheetHeight: 480
        // While it runs it can't be closed, and Esc cancels instead.
        closePolicy: verificationLoader.item && !verificationLoader.item.running ? Popup.CloseOnEscape : Popup.NoAutoClose
        onClosed: App.backups.verification = null
        // A new request gets a new sheet; a cleared one takes its sheet and its work away.
        Loader {
            id: verificationLoader
            anchors.fill: parent
            active: verificationSheet.open
            sourceComponent: VerificationSheet { request: App.backups.verification }
        }
    }
    RootSheet {
        id: proxyDetailsSheet
        objectName: "proxyDetailsSheet"
        readonly property var record: App.proxies.detailsRecord || null
        open: App.proxies.details !== undefined && App.proxies.details !== ""
        sheetWidth: 650
        sheetHeight: 420
        onClosed: App.proxies.details = ""
        Loader {
            anchors.fill: parent
            active: proxyDetailsSheet.record !== null
            sourceComponent: ProxyDetailsSheet { record: proxyDetailsSheet.record }
        }
        // Without its record the sheet has nothing to close it with but this.
        Button {
            objectName: "proxyDetailsCloseButton"
            visible: proxyDetailsSheet.record === null
            anchors.centerIn: parent
            text: "关闭"
            onClicked: proxyDetailsSheet.close()
        }
    }
    RootSheet {
        id: proxySheet
        objectName: "proxySheet"
        open: App.proxies.sheet !== undefined && App.proxies.sheet !== ""
        sheetWidth: 960
        sheetHeight: 620
        onClosed: App.proxies.sheet = ""
        ProxyView {
            batch: App.proxies.sheet === undefined ? "" : App.proxies.sheet
            modalName: "proxySheet"
        }
    }

    // The model's folder and save questions where no desktop portal answers them: ZELK's own chooser.
    FolderChooserSheet { chooser: App.sources.folderChooser }
}

import QtQuick
import QtQuick.Controls
import QtWebEngine
import Orvane.MessageDetail
import Orvane.Support

// One message body in a web view. The controller builds and serves the
// document and decides every navigation and link; page scripts never run,
// nothing is downloaded, no permission is granted and no certificate error
// is ever accepted.
Item {
    id: bodyView
    objectName: "messageDetail.htmlBody"

    property alias html: controller.html
    // Or where the html comes from (the pane's body): see the controller.
    property alias bodyModel: controller.bodyModel
    property alias fontSize: controller.fontSize
    property alias blockRemoteImages: controller.blockRemoteImages
    property alias blockTrackingPixels: controller.blockTrackingPixels
    property alias darkMode: controller.darkMode
    property alias darkBackground: controller.darkBackground
    property alias darkText: controller.darkText
    property alias source: controller.source
    property alias awaitingBody: controller.awaitingBody
    readonly property alias controller: controller
    readonly property alias webView: web
    readonly property string hoveredLink: controller.hoveredLink
    property bool rendererDied: false
    // Whether the page's height is measured into pageHeight (for a view as
    // tall as its page): once it has loaded and again when its width
    // changes the layout, never on a change of height alone, which is the
    // one this measure makes; a page sized by its viewport (100vh) would
    // grow without end.
    property bool measuresPage: false
    // The page's height as last measured (0: none yet).
    property real pageHeight: 0

    HtmlBodyController {
        id: controller
        onPrintToPdfRequested: (path) => web.printToPdf(path, WebEngineView.A4, WebEngineView.Portrait)
        onSuspiciousLink: (url, message, linkText, reason) => {
            suspicious.url = url
            suspicious.linkText = linkText
            suspicious.reason = reason
            suspicious.title = message
            suspicious.open()
        }
        viewShown: web.visible
        onDocumentUrlChanged: bodyView.rendererDied = false
        // The renderer the next page shares keeps showing its last frame
        // until that page is drawn, past its load: the page leaving blanks
        // itself first, so that frame shows no message, and the controller
        // has the next page answered once it has.
        onBlankingRequested: web.runJavaScript(controller.blankingScript, WebEngineScript.ApplicationWorld)
        onPageUrlChanged: web.url = pageUrl
    }

    // The texts of the page's links to `url` decide, with the address,
    // whether the user is asked first.
    function follow(url) {
        web.runJavaScript(controller.linkTextScript(url), WebEngineScript.ApplicationWorld,
                          function(texts) { controller.followLink(url, texts) })
    }

    Connections {
        target: controller.profile
        function onDownloadRequested(download) { download.cancel() }
    }

    Connections {
        target: bodyView.measuresPage ? web : null
        property real laidOutWidth: -1
        function onLoadingChanged(info) {
            if (info.status === WebEngineView.LoadSucceededStatus)
                bodyView.measurePage()
        }
        function onContentsSizeChanged() {
            const width = web.contentsSize.width
            if (width !== laidOutWidth) {
                laidOutWidth = width
                bodyView.measurePage()
            }
        }
    }
    function measurePage() {
        web.runJavaScript("document.body ? Math.ceil(document.body.getBoundingClientRect().height) : 0",
                          WebEngineScript.ApplicationWorld,
                          function(height) {
                              if (typeof height === "number" && height > 0)
                                  bodyView.pageHeight = height
                          })
    }

    WebEngineView {
        id: web
        objectName: "messageDetail.webView"
        anchors.fill: parent
        // A long page stays hidden until it has loaded (the cover shows
        // meanwhile); see the controller's hiddenWhileLoading.
        // It shows from its load on, under the cover until it has drawn: a
        // hidden view draws no frame, and its page would never say it has.
        visible: !bodyView.rendererDied && (controller.documentLoaded || !controller.hiddenWhileLoading)
        profile: controller.profile
        backgroundColor: "transparent"
        settings.javascriptEnabled: false
        settings.javascriptCanOpenWindows: false
        settings.javascriptCanAccessClipboard: false
        settings.localContentCanAccessRemoteUrls: false
        settings.localContentCanAccessFileUrls: false
        settings.pluginsEnabled: false
        settings.fullScreenSupportEnabled: false
        settings.dnsPrefetchEnabled: false
        settings.navigateOnDropEnabled: false
        settings.autoLoadIconsForPage: false
        settings.hyperlinkAuditingEnabled: false
        settings.webGLEnabled: false
        settings.allowRunningInsecureContent: false
        settings.unknownUrlSchemePolicy: WebEngineSettings.DisallowUnknownUrlSchemes
        // A view as tall as its page scrolls with its list, never inside:
        // until its first measure (and while the engine redraws after one)
        // its own scroll bars would only flash over the text.
        settings.showScrollBars: !bodyView.measuresPage

        onNavigationRequested: (request) => {
            const click = request.navigationType === WebEngineNavigationRequest.LinkClickedNavigation
            if (controller.acceptNavigation(request.url, click))
                request.accept()
            else
                request.reject()
            if (click)
                bodyView.follow(request.url)
        }
        onNewWindowRequested: (request) => bodyView.follow(request.requestedUrl)
        onLinkHovered: (hoveredUrl) => controller.setHovered(hoveredUrl)
        onLoadingChanged: (info) => {
            if (info.status === WebEngineView.LoadSucceededStatus) {
                if (controller.loadFinished(info.url, true))
                    web.runJavaScript(controller.drawnNoticeScript, WebEngineScript.ApplicationWorld)
            }
        }
        onTitleChanged: controller.pageTitleChanged(web.title)
        onPdfPrintingFinished: (filePath, success) => controller.pdfFinished(filePath, success)
        onCertificateError: (error) => error.rejectCertificate()
        onFeaturePermissionRequested: (securityOrigin, feature) => web.grantFeaturePermission(securityOrigin, feature, false)
        onFileDialogRequested: (request) => { request.accepted = true; request.dialogReject() }
        onAuthenticationDialogRequested: (request) => { request.accepted = true; request.dialogReject() }
        onJavaScriptDialogRequested: (request) => { request.accepted = true; request.dialogReject() }
        onColorDialogRequested: (request) => { request.accepted = true; request.dialogReject() }
        onRegisterProtocolHandlerRequested: (request) => request.reject()
        onRenderProcessTerminated: (status, code) => {
            if (!controller.recoverFromRendererLoss())
                bodyView.rendererDied = true
        }
        // Handled here, the engine's console lines never reach its default
        // "js" logging category.
        onJavaScriptConsoleMessage: (level, message, lineNumber, sourceID) =>
            controller.consoleMessage(level, message, lineNumber, sourceID)
        onContextMenuRequested: (request) => {
            request.accepted = true
            contextMenu.linkUrl = request.linkUrl
            contextMenu.hasSelection = request.selectedText.length > 0
            contextMenu.popup()
        }
    }

    // Until this message's page has loaded, nothing of the page before it
    // shows under its header.
    Rectangle {
        objectName: "messageDetail.bodyCover"
        anchors.fill: parent
        visible: !controller.isLoaded && !bodyView.rendererDied
        color: controller.darkMode ? controller.darkBackground : Theme.textBackground
    }

    Label {
        objectName: "messageDetail.rendererDied"
        anchors.centerIn: parent
        visible: bodyView.rendererDied
        text: qsTr("This message could not be shown.")
        textFormat: Text.PlainText
    }

    Menu {
        id: contextMenu
        property url linkUrl
        property bool hasSelection: false
        MenuItem {
            text: qsTr("Copy")
            enabled: contextMenu.hasSelection
            onTriggered: web.triggerWebAction(WebEngineView.Copy)
        }
        MenuItem {
            text: qsTr("Copy Link")
            enabled: contextMenu.linkUrl.toString().length > 0
            onTriggered: web.triggerWebAction(WebEngineView.CopyLinkToClipboard)
        }
        MenuItem {
            text: qsTr("Select All")
            onTriggered: web.triggerWebAction(WebEngineView.SelectAll)
        }
    }

    Dialog {
        id: suspicious
        objectName: "messageDetail.suspiciousLink"
        property url url
        // The link's real target, its own scheme included: the user judges that.
        property string linkText
        property string reason
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 520)
        modal: true
        background: SheetFrame {}
        header: SheetTitle { text: suspicious.title }
        palette: Theme.controlPalette
        Column {
            width: parent.width
            spacing: 8
            Label {
                objectName: "messageDetail.suspiciousLink.reason"
                width: parent.width
                visible: suspicious.reason.length > 0
                text: suspicious.reason
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "messageDetail.suspiciousLink.text"
                width: parent.width
                text: suspicious.linkText
                textFormat: Text.PlainText
                wrapMode: Text.WrapAnywhere
                font.family: "monospace"
            }
        }
        footer: DialogButtonBox {
            background: null
            Button {
                objectName: "messageDetail.openAnyway"
                text: qsTr("Open Anyway")
                Accessible.name: text
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
            Button {
                text: qsTr("Cancel")
                Accessible.name: text
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
        onAccepted: controller.openAnyway(suspicious.url)
    }
}

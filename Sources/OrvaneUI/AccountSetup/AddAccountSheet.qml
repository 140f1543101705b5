import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Onboarding
import Orvane.Support

// The add-account sheet: the provider choice, the account's details, the
// wait while it connects, and the outcome, one page per step. Its model is
// made anew for each showing; the host closes it when asked.
Dialog {
    id: sheet
    objectName: "addAccountSheet"
    // An AddAccountViewModel; none while no sheet is asked for.
    property QtObject model: null
    // Cancel, Done or Escape.
    signal closeRequested()

    readonly property int step: model ? model.step : 0
    readonly property color red: Theme.errorText
    readonly property color green: Theme.successText
    readonly property color orange: Theme.urgentText

    modal: true
    background: SheetFrame {}
    palette: Theme.controlPalette
    closePolicy: Popup.NoAutoClose
    padding: 0
    topPadding: 0
    bottomPadding: 0
    width: 460
    height: model ? model.sheetHeight : 460
    Behavior on height { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
    onOpened: contentItem.forceActiveFocus()

    function showFormEnd() {
        const flick = formScroll.contentItem
        flick.contentY = Math.max(0, flick.contentHeight - flick.height)
    }

    // What Return does on each step: Connect, Try Again or Done.
    function defaultAction() {
        if (step === 1 && model.connectEnabled)
            model.connectAccount()
        else if (step === 3 && !model.hasCreatedAccount)
            model.tryAgain()
        else if (step === 3)
            sheet.closeRequested()
    }
    Shortcut {
        sequences: ["Escape"]
        enabled: sheet.visible
        onActivated: sheet.closeRequested()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        // Return in the address field fills in the servers instead.
        enabled: sheet.visible && !emailField.activeFocus
        onActivated: sheet.defaultAction()
    }

    // The accounts found in Thunderbird, over this sheet.
    MailImportSheet {
        z: sheet.z + 1
        model: sheet.model
        visible: sheet.visible && sheet.model !== null && sheet.model.showingAppleMailAccounts
    }

    header: Column {
        topPadding: 16
        bottomPadding: 16
        spacing: 4
        Label {
            objectName: "addAccountSheet.title"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Add Account"
            Accessible.name: text
            font.pixelSize: 20
            font.weight: Font.DemiBold
        }
        Label {
            objectName: "addAccountSheet.subtitle"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, sheet.width - 48)
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            textFormat: Text.PlainText
            text: sheet.model ? sheet.model.subtitle : ""
            Accessible.name: text
            color: Theme.secondaryText
            font.pixelSize: 12
        }
    }

    contentItem: FocusScope {
        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }

            StackLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                currentIndex: sheet.step

                // --- The provider choice.
                ScrollView {
                    id: providerScroll
                    clip: true
                    contentWidth: availableWidth
                    ScrollBar.vertical.policy: ScrollBar.AsNeeded
                    Column {
                        width: providerScroll.availableWidth
                        topPadding: 12
                        bottomPadding: 12
                        spacing: 10
                        Loader {
                            x: 24
                            width: parent.width - 48
                            active: sheet.model !== null && sheet.model.showsOAuthBanner
                            visible: active
                            sourceComponent: OAuthCredentialsSetupBanner { setup: sheet.model.oauthSetup }
                        }
                        Repeater {
                            model: sheet.model ? sheet.model.providerRows : null
                            delegate: Loader {
                                id: rowLoader
                                required property string kind
                                required property string providerID
                                required property string name
                                required property string detail
                                required property string symbol
                                required property bool configured
                                required property string badge
                                x: 24
                                width: parent ? parent.width - 48 : 0
                                sourceComponent: kind === "divider" ? dividerRow : providerRow
                                Component {
                                    id: dividerRow
                                    Item {
                                        implicitHeight: 9
                                        Rectangle { anchors.centerIn: parent; width: parent.width; height: 1; color: Theme.separator }
                                    }
                                }
                                Component {
                                    id: providerRow
                                    AbstractButton {
                                        objectName: "addAccountSheet.row." + (rowLoader.providerID || rowLoader.kind)
                                        enabled: rowLoader.configured
                                        opacity: enabled ? 1 : 0.5
                                        hoverEnabled: true
                                        Accessible.role: Accessible.Button
                                        Accessible.name: rowLoader.name
                                        Accessible.description: rowLoader.detail
                                        implicitHeight: rowContent.implicitHeight + 20
                                        onClicked: {
                                            if (rowLoader.kind === "preset")
                                                sheet.model.selectProvider(rowLoader.providerID)
                                            else if (rowLoader.kind === "other")
                                                sheet.model.chooseOtherIMAPServer()
                                            else if (rowLoader.kind === "import")
                                                sheet.model.startAppleMailDiscovery()
                                        }
                                        background: Rectangle {
                                            radius: 8
                                            color: parent.hovered ? Theme.withAlpha(Theme.text, 0.1) : Theme.quaternaryLabel
                                        }
                                        contentItem: RowLayout {
                                            id: rowContent
                                            anchors.fill: parent
                                            anchors.leftMargin: 16
                                            anchors.rightMargin: 16
                                            spacing: 8
                                            SymbolIcon {
                                                Layout.preferredWidth: 24
                                                name: rowLoader.symbol
                                                size: 16
                                                tint: Theme.text
                                            }
                                            Column {
                                                Layout.fillWidth: true
                                                spacing: 2
                                                Label { text: rowLoader.name; color: Theme.text; textFormat: Text.PlainText }
                                                Label {
                                                    visible: text.length > 0
                                                    text: rowLoader.detail
                                                    color: Theme.secondaryText
                                                    font.pixelSize: 10
                                                    width: parent.width
                                                    elide: Text.ElideRight
                                                }
                                            }
                                            Label {
                                                visible: rowLoader.badge.length > 0
                                                text: rowLoader.badge
                                                color: Theme.secondaryText
                                                font.pixelSize: 11
                                                leftPadding: 6
                                                rightPadding: 6
                                                topPadding: 2
                                                bottomPadding: 2
                                                background: Rectangle { radius: height / 2; color: Theme.quaternaryLabel }
                                            }
                                            BusyIndicator {
                                                visible: rowLoader.kind === "import" && sheet.model !== null && sheet.model.isWorking
                                                running: visible
                                                Layout.preferredWidth: 16
                                                Layout.preferredHeight: 16
                                            }
                                            SymbolIcon {
                                                visible: !(rowLoader.kind === "import" && sheet.model !== null && sheet.model.isWorking)
                                                name: "chevron.right"
                                                tint: Theme.secondaryText
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }

                // --- The account's details.
                ScrollView {
                    id: formScroll
                    clip: true
                    contentWidth: availableWidth
                    // The error's lines may be laid out after it shows: the
                    // form's end stays in view as the form grows beneath it.
                    Connections {
                        target: formScroll.contentItem
                        function onContentHeightChanged() { if (formError.visible) sheet.showFormEnd() }
                        function onHeightChanged() { if (formError.visible) sheet.showFormEnd() }
                    }
                    ColumnLayout {
                        x: 24
                        width: formScroll.availableWidth - 48
                        spacing: 16
                        Item { Layout.preferredHeight: 0 }

                        AdminConsentBox {
                            Layout.fillWidth: true
                            visible: sheet.model !== null && sheet.model.isAdminConsentFallback
                            model: sheet.model
                        }
                        Rectangle {
                            Layout.fillWidth: true
                            visible: noteText.text.length > 0
                            implicitHeight: noteRow.implicitHeight + 20
                            radius: 8
                            color: Theme.withAlpha(Theme.systemBlue, 0.08)
                            RowLayout {
                                id: noteRow
                                anchors.fill: parent
                                anchors.margins: 10
                                spacing: 8
                                SymbolIcon { name: "info.circle.fill"; tint: Theme.systemBlue; Layout.alignment: Qt.AlignTop }
                                Label {
                                    id: noteText
                                    objectName: "addAccountSheet.note"
                                    Layout.fillWidth: true
                                    text: sheet.model ? sheet.model.setupNote : ""
                                    Accessible.name: text
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    color: Theme.secondaryText
                                    font.pixelSize: 11
                                }
                            }
                        }

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            TextField {
                                id: emailField
                                objectName: "addAccountSheet.email"
                                Layout.fillWidth: true
                                placeholderText: "Email Address"
                                Accessible.name: "Email Address"
                                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                                text: sheet.model ? sheet.model.email : ""
                                onTextEdited: sheet.model.email = text
                                onAccepted: sheet.model.autofillServerSettings()
                            }
                            TextField {
                                objectName: "addAccountSheet.password"
                                Layout.fillWidth: true
                                placeholderText: "Password"
                                Accessible.name: "Password"
                                echoMode: TextInput.Password
                                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                                text: sheet.model ? sheet.model.password : ""
                                onTextEdited: sheet.model.password = text
                            }
                            TextField {
                                objectName: "addAccountSheet.displayName"
                                Layout.fillWidth: true
                                placeholderText: "Display Name (optional)"
                                Accessible.name: "Display Name (optional)"
                                text: sheet.model ? sheet.model.displayName : ""
                                onTextEdited: sheet.model.displayName = text
                            }
                        }

                        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            Label { text: "Server Settings"; font.pixelSize: 12; font.weight: Font.DemiBold }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 4
                                Label { text: "User Name"; color: Theme.secondaryText; font.pixelSize: 11 }
                                TextField {
                                    objectName: "addAccountSheet.userName"
                                    Layout.fillWidth: true
                                    // The login is the address unless the
                                    // server names its users otherwise.
                                    placeholderText: sheet.model && sheet.model.email.length > 0
                                                     ? sheet.model.email : "Same as the email address"
                                    Accessible.name: "User Name"
                                    inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                                    text: sheet.model ? sheet.model.userName : ""
                                    onTextEdited: sheet.model.userName = text
                                }
                            }
                            ServerRow {
                                Layout.fillWidth: true
                                kind: "IMAP"
                                hostPlaceholder: "imap.example.com"
                                portPlaceholder: "993"
                                host: sheet.model ? sheet.model.imapHost : ""
                                port: sheet.model ? sheet.model.imapPort : ""
                                securityIndex: sheet.model ? sheet.model.imapSecurityIndex : 0
                                onHostEdited: (text) => sheet.model.imapHost = text
                                onPortEdited: (text) => sheet.model.imapPort = text
                                onSecurityChosen: (index) => sheet.model.imapSecurityIndex = index
                            }
                            ServerRow {
                                Layout.fillWidth: true
                                kind: "SMTP"
                                hostPlaceholder: "smtp.example.com"
                                portPlaceholder: "587"
                                host: sheet.model ? sheet.model.smtpHost : ""
                                port: sheet.model ? sheet.model.smtpPort : ""
                                securityIndex: sheet.model ? sheet.model.smtpSecurityIndex : 0
                                onHostEdited: (text) => sheet.model.smtpHost = text
                                onPortEdited: (text) => sheet.model.smtpPort = text
                                onSecurityChosen: (index) => sheet.model.smtpSecurityIndex = index
                            }
                        }

                        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }

                        RowLayout {
                            Layout.alignment: Qt.AlignHCenter
                            spacing: 16
                            Label { text: "Owner" }
                            ComboBox {
                                objectName: "addAccountSheet.owner"
                                Layout.maximumWidth: 160
                                Accessible.name: "Owner"
                                model: sheet.model ? sheet.model.ownerOptions : []
                                currentIndex: sheet.model ? sheet.model.ownerIndex : 0
                                onActivated: (index) => sheet.model.ownerIndex = index
                            }
                            Label { text: "Tier" }
                            ComboBox {
                                objectName: "addAccountSheet.tier"
                                Layout.maximumWidth: 160
                                Accessible.name: "Tier"
                                model: sheet.model ? sheet.model.tierOptions : []
                                currentIndex: sheet.model ? sheet.model.tierIndex : 0
                                onActivated: (index) => sheet.model.tierIndex = index
                            }
                        }

                        ErrorLabel {
                            id: formError
                            Layout.fillWidth: true
                            objectName: "addAccountSheet.formError"
                            // Below the fold of the form, it is brought into view
                            // once the form has made room for it.
                            onYChanged: if (visible) sheet.showFormEnd()
                            onVisibleChanged: if (visible) sheet.showFormEnd()
                            onHeightChanged: if (visible) sheet.showFormEnd()
                            text: sheet.model ? sheet.model.errorMessage : ""
                        }
                        Item { Layout.preferredHeight: 0 }
                    }
                }

                // --- Connecting.
                Item {
                    ColumnLayout {
                        anchors.centerIn: parent
                        width: parent.width
                        spacing: 16
                        BusyIndicator {
                            Layout.alignment: Qt.AlignHCenter
                            running: sheet.step === 2
                        }
                        Label {
                            objectName: "addAccountSheet.connecting"
                            Layout.alignment: Qt.AlignHCenter
                            text: sheet.model ? sheet.model.connectingText : ""
                            Accessible.name: text
                            textFormat: Text.PlainText
                            color: Theme.secondaryText
                            font.pixelSize: 12
                        }
                        ErrorLabel {
                            Layout.fillWidth: true
                            Layout.leftMargin: 24
                            Layout.rightMargin: 24
                            text: sheet.model ? sheet.model.errorMessage : ""
                        }
                    }
                }

                // --- The outcome.
                Item {
                    ColumnLayout {
                        anchors.centerIn: parent
                        width: parent.width
                        spacing: 16
                        SymbolIcon {
                            Layout.alignment: Qt.AlignHCenter
                            size: 48
                            name: sheet.model && sheet.model.hasCreatedAccount ? "checkmark.circle.fill" : "xmark.circle.fill"
                            tint: sheet.model && sheet.model.hasCreatedAccount ? sheet.green : sheet.red
                        }
                        Label {
                            objectName: "addAccountSheet.outcome"
                            Layout.alignment: Qt.AlignHCenter
                            text: sheet.model && sheet.model.hasCreatedAccount ? "Account Added" : "Setup Failed"
                            Accessible.name: text
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                        }
                        Label {
                            objectName: "addAccountSheet.failure"
                            visible: sheet.model !== null && !sheet.model.hasCreatedAccount && text.length > 0
                            Layout.fillWidth: true
                            Layout.leftMargin: 24
                            Layout.rightMargin: 24
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            textFormat: Text.PlainText
                            text: sheet.model ? sheet.model.errorMessage : ""
                            Accessible.name: text
                            color: Theme.secondaryText
                            font.pixelSize: 11
                        }
                        TextEdit {
                            // The commands are meant to be copied.
                            objectName: "addAccountSheet.certificateAdvice"
                            visible: text.length > 0
                            Layout.fillWidth: true
                            Layout.leftMargin: 24
                            Layout.rightMargin: 24
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            textFormat: TextEdit.PlainText
                            text: sheet.model ? sheet.model.certificateAdvice : ""
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            color: Theme.text
                            font.pixelSize: 11
                        }
                        Column {
                            visible: sheet.model !== null && sheet.model.hasCreatedAccount
                            Layout.alignment: Qt.AlignHCenter
                            spacing: 4
                            TextEdit {
                                objectName: "addAccountSheet.createdEmail"
                                anchors.horizontalCenter: parent.horizontalCenter
                                readOnly: true
                                selectByMouse: true
                                textFormat: TextEdit.PlainText
                                text: sheet.model ? sheet.model.createdEmail : ""
                                Accessible.name: text
                                color: Theme.text
                                font.pixelSize: 12
                            }
                            Label {
                                objectName: "addAccountSheet.createdProvider"
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: sheet.model ? sheet.model.createdProviderLabel : ""
                                Accessible.name: text
                                color: Theme.secondaryText
                                font.pixelSize: 11
                            }
                            Label {
                                anchors.horizontalCenter: parent.horizontalCenter
                                visible: text.length > 0
                                // A long folder path wraps inside the sheet.
                                width: Math.min(implicitWidth, sheet.width - 48)
                                wrapMode: Text.Wrap
                                horizontalAlignment: Text.AlignHCenter
                                textFormat: Text.PlainText
                                text: sheet.model ? sheet.model.importSummary : ""
                                Accessible.name: text
                                color: Theme.secondaryText
                                font.pixelSize: 11
                            }
                        }
                    }
                }
            }

            Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 12
                Layout.bottomMargin: 12
                spacing: 8
                Button {
                    objectName: "addAccountSheet.back"
                    visible: sheet.step === 1
                    text: "Back"
                    Accessible.name: text
                    onClicked: sheet.model.back()
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "addAccountSheet.cancel"
                    text: "Cancel"
                    Accessible.name: text
                    onClicked: sheet.closeRequested()
                }
                Button {
                    objectName: "addAccountSheet.connect"
                    visible: sheet.step === 1
                    enabled: sheet.model !== null && sheet.model.connectEnabled
                    highlighted: true
                    text: "Connect"
                    Accessible.name: text
                    onClicked: sheet.model.connectAccount()
                }
                Button {
                    objectName: "addAccountSheet.tryAgain"
                    visible: sheet.step === 3 && sheet.model !== null && !sheet.model.hasCreatedAccount
                    highlighted: true
                    text: "Try Again"
                    Accessible.name: text
                    onClicked: sheet.model.tryAgain()
                }
                Button {
                    objectName: "addAccountSheet.done"
                    visible: sheet.step === 3 && sheet.model !== null && sheet.model.hasCreatedAccount
                    highlighted: true
                    text: "Done"
                    Accessible.name: text
                    onClicked: sheet.closeRequested()
                }
            }
        }
    }

    // A failure sentence: red on a faint red, only while there is one.
    component ErrorLabel: Rectangle {
        property alias text: errorText.text
        visible: errorText.text.length > 0
        implicitHeight: errorRow.implicitHeight + 16
        radius: 6
        color: Theme.withAlpha(sheet.red, 0.08)
        RowLayout {
            id: errorRow
            anchors.fill: parent
            anchors.margins: 8
            spacing: 6
            SymbolIcon { name: "exclamationmark.triangle.fill"; tint: sheet.red; Layout.alignment: Qt.AlignTop }
            Label {
                id: errorText
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                Accessible.name: text
                color: sheet.red
                font.pixelSize: 11
            }
        }
    }

    // A server's host and port, each under its caption.
    component ServerRow: RowLayout {
        id: serverRow
        property string kind
        property string host
        property string port
        property string hostPlaceholder
        property string portPlaceholder
        property int securityIndex
        signal hostEdited(string text)
        signal portEdited(string text)
        signal securityChosen(int index)
        spacing: 8
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Label { text: serverRow.kind + " Host"; color: Theme.secondaryText; font.pixelSize: 11 }
            TextField {
                objectName: "addAccountSheet." + serverRow.kind.toLowerCase() + "Host"
                Layout.fillWidth: true
                placeholderText: serverRow.hostPlaceholder
                Accessible.name: serverRow.kind + " Host"
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhUrlCharactersOnly
                text: serverRow.host
                onTextEdited: serverRow.hostEdited(text)
            }
        }
        ColumnLayout {
            spacing: 4
            Label { text: "Port"; color: Theme.secondaryText; font.pixelSize: 11 }
            TextField {
                objectName: "addAccountSheet." + serverRow.kind.toLowerCase() + "Port"
                Layout.preferredWidth: 70
                placeholderText: serverRow.portPlaceholder
                Accessible.name: serverRow.kind + " Port"
                text: serverRow.port
                onTextEdited: serverRow.portEdited(text)
            }
        }
        ColumnLayout {
            spacing: 4
            Label { text: "Security"; color: Theme.secondaryText; font.pixelSize: 11 }
            ComboBox {
                objectName: "addAccountSheet." + serverRow.kind.toLowerCase() + "Security"
                Layout.preferredWidth: 110
                Accessible.name: serverRow.kind + " Security"
                model: sheet.model ? sheet.model.securityOptions : []
                currentIndex: serverRow.securityIndex
                // Filling the model resets the index, and an index that
                // does not change afterwards would stay reset: bound again
                // once the model is in.
                onModelChanged: Qt.callLater(() => { currentIndex = Qt.binding(() => serverRow.securityIndex) })
                onActivated: (index) => serverRow.securityChosen(index)
            }
        }
    }

    // The organisation asks for its administrator's approval first.
    component AdminConsentBox: Rectangle {
        id: box
        property QtObject model
        objectName: "addAccountSheet.adminConsent"
        implicitHeight: boxColumn.implicitHeight + 20
        radius: 8
        color: Theme.withAlpha(sheet.orange, 0.08)
        ColumnLayout {
            id: boxColumn
            anchors.fill: parent
            anchors.margins: 10
            spacing: 8
            RowLayout {
                spacing: 6
                SymbolIcon { name: "building.2"; tint: sheet.orange }
                Label {
                    text: "Organization Requires Admin Approval"
                    Accessible.name: text
                    color: sheet.orange
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                }
            }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "Your IT administrator needs to approve Orvane for your organization. Send them the link below, or connect using IMAP/SMTP with your regular password."
                Accessible.name: text
                color: Theme.secondaryText
                font.pixelSize: 11
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 8
                Button {
                    objectName: "addAccountSheet.openConsent"
                    text: "Open Admin Consent Page"
                    Accessible.name: text
                    icon.name: IconCatalog.themeName("arrow.up.forward.app")
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    onClicked: box.model.openAdminConsentPage()
                }
                Button {
                    objectName: "addAccountSheet.copyConsent"
                    text: "Copy Link for IT"
                    Accessible.name: text
                    icon.name: IconCatalog.themeName("doc.on.doc")
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    onClicked: box.model.copyAdminConsentLink()
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Orvane.Support
import Orvane.MailMerge
import Orvane.ComposeWidgets
import Orvane.Compose
import Orvane.Assistant
import Orvane.Companions

// The compose window's content: header, banner, body, source panel, bottom
// bar and the undo-send overlay. Everything it shows and does is the view
// model's; the host window calls session.windowShown()/windowClosed() and
// closes itself on session.closeWindow.
Rectangle {
    id: root
    objectName: "compose.window"

    required property ComposeViewModel viewModel
    readonly property ComposeViewModel vm: viewModel
    // The stored switch, followed as it changes: a binding to a method call
    // alone would never be evaluated again.
    property bool showsSource: Preferences.boolValue(PreferenceKeys.composingViewSource)
    Connections {
        target: Preferences
        function onValueChanged(key) {
            if (key === PreferenceKeys.composingViewSource)
                root.showsSource = Preferences.boolValue(key)
        }
    }
    // "Manage Templates...": the host opens the settings window.
    signal manageTemplatesRequested()

    implicitWidth: 720
    implicitHeight: 600
    color: Theme.windowBackground
    // The fields, pickers and buttons follow the theme as the rest does.
    palette: Theme.controlPalette

    function trySend() {
        if (!vm.sending.isSendDisabled)
            vm.sending.send()
    }

    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        context: Qt.WindowShortcut
        onActivated: root.trySend()
    }
    Shortcut {
        sequences: ["Ctrl+Shift+Return", "Ctrl+Shift+Enter"]
        context: Qt.WindowShortcut
        onActivated: root.trySend()
    }

    // The formatting row's state; its read-receipt and expiry choices are
    // the message's.
    ComposeToolbarState {
        id: toolbarState
        onLinkInsertRequested: (text, url) => vm.editor.insertLink(url, text)
        onInsertInlineImageRequested: inlineImageDialog.open()
        onAttachFilesRequested: attachDialog.open()
        onRequestReadReceiptChanged: vm.sending.requestReadReceipt = requestReadReceipt
        onHasExpiryChanged: vm.sending.hasExpiry = hasExpiry
        onExpiryDateChanged: vm.sending.expiryDate = expiryDate
    }

    FileDialog {
        id: attachDialog
        title: "Attach Files"
        fileMode: FileDialog.OpenFiles
        onAccepted: vm.attachments.addAttachments(selectedFiles)
    }

    FileDialog {
        id: inlineImageDialog
        title: "Insert Inline Image"
        fileMode: FileDialog.OpenFile
        nameFilters: ["Images (*.png *.jpg *.jpeg *.gif *.bmp *.webp)"]
        onAccepted: vm.editor.insertInlineImageFile(selectedFile)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        FormattingToolbar {
            id: toolbar
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            compose: toolbarState
            templatePicker: Component {
                TemplatePickerView {
                    picker: vm.editor.templatePicker
                    onDone: toolbarState.showTemplatePicker = false
                }
            }
            bodyText: vm.editor.bodyPlainText
            aiPanel: Component { ComposeAIPanel {} }
            onAiResult: (kind, text) => vm.applyAIResult(kind === "replaceAll", text)
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }

        // --- Header. Above what follows it, so a recipient line's
        // suggestions float over the subject and the body.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 0
            spacing: 0
            z: 1

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 12; Layout.rightMargin: 12; Layout.topMargin: 6; Layout.bottomMargin: 6
                Label { text: "From:"; Layout.preferredWidth: 55; horizontalAlignment: Text.AlignRight; color: Theme.secondaryText; font.pixelSize: 12 }
                PlainComboBox {
                    id: fromPicker
                    objectName: vm.recipients.showsIdentityPicker ? "compose.fromIdentity" : "compose.fromAccount"
                    Accessible.name: vm.recipients.showsIdentityPicker ? "From Identity" : "From Account"
                    Layout.preferredWidth: 320
                    textRole: "text"
                    valueRole: "value"
                    model: vm.recipients.showsIdentityPicker ? vm.recipients.sendIdentities : vm.recipients.accountOptions
                    enabled: vm.recipients.showsIdentityPicker || vm.recipients.accountPickerEnabled
                    // Read again once the rows exist (count): a window opened
                    // with its account already chosen would otherwise show none.
                    currentIndex: count > 0 ? indexOfValue(vm.recipients.showsIdentityPicker ? vm.recipients.selectedIdentityID : vm.recipients.selectedAccountID) : -1
                    onActivated: {
                        if (vm.recipients.showsIdentityPicker)
                            vm.recipients.selectedIdentityID = currentValue
                        else
                            vm.recipients.selectedAccountID = currentValue
                    }
                }
                Item { Layout.fillWidth: true }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }

            Repeater {
                model: [
                    { key: "to", label: "To:", shown: true },
                    { key: "cc", label: "CC:", shown: vm.recipients.showCC },
                    { key: "bcc", label: "BCC:", shown: vm.recipients.showBCC },
                ]
                delegate: ColumnLayout {
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    visible: modelData.shown
                    spacing: 0
                    // Each line above the next, as its suggestions cover them.
                    z: 3 - index
                    TokenInputField {
                        id: field
                        objectName: "compose.recipients." + modelData.key
                        Accessible.name: modelData.label.replace(":", "") + " Recipients"
                        Layout.fillWidth: true
                        Layout.leftMargin: 12; Layout.rightMargin: 12; Layout.topMargin: 6; Layout.bottomMargin: 6
                        label: modelData.label
                        inputAccessibilityIdentifier: "compose.recipients." + modelData.key + ".input"
                        inputAccessibilityLabel: modelData.key === "cc" ? "Cc recipients"
                                               : modelData.key === "bcc" ? "Bcc recipients" : "To recipients"
                        Component.onCompleted: {
                            const line = modelData.key === "to" ? vm.recipients.toTokens
                                       : modelData.key === "cc" ? vm.recipients.ccTokens : vm.recipients.bccTokens
                            line.bindField(field.model)
                        }
                    }
                    Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 12; Layout.rightMargin: 12; Layout.topMargin: 6; Layout.bottomMargin: 6
                Label { text: "Subject:"; Layout.preferredWidth: 55; horizontalAlignment: Text.AlignRight; color: Theme.secondaryText; font.pixelSize: 12 }
                TextField {
                    objectName: "compose.subject"
                    Accessible.name: "Subject"
                    Layout.fillWidth: true
                    text: vm.editor.subject
                    onTextEdited: vm.editor.subject = text
                }
                Button { objectName: "compose.showCC"; text: "CC"; flat: true; visible: !vm.recipients.showCC; onClicked: vm.recipients.showCC = true }
                Button { objectName: "compose.showBCC"; text: "BCC"; flat: true; visible: !vm.recipients.showBCC; onClicked: vm.recipients.showBCC = true }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }

        // --- Quick replies.
        ScrollView {
            objectName: "compose.quickReplies"
            visible: vm.quickReplies.count > 0 || vm.quickReplies.isLoading
            Layout.fillWidth: true
            Layout.preferredHeight: quickBar.implicitHeight + 12
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            ScrollBar.vertical.policy: ScrollBar.AlwaysOff
            background: Rectangle { color: Theme.barBackground }
            RowLayout {
                id: quickBar
                x: 12; y: 6
                spacing: 8
                BusyIndicator { visible: vm.quickReplies.isLoading; running: visible; Layout.preferredWidth: 16; Layout.preferredHeight: 16 }
                Label { visible: vm.quickReplies.isLoading; text: "Generating replies..."; color: Theme.secondaryText; font.pixelSize: 11 }
                Label { visible: !vm.quickReplies.isLoading; text: "✦"; color: Theme.purple; font.pixelSize: 11 }
                Repeater {
                    model: vm.quickReplies.isLoading ? null : vm.quickReplies
                    delegate: Button {
                        required property string replyID
                        required property string replyText
                        required property string helpText
                        objectName: "compose.quickReply"
                        text: replyText
                        flat: true
                        Accessible.name: text
                        ToolTip.text: helpText
                        ToolTip.visible: hovered
                        contentItem: Label { text: parent.text; textFormat: Text.PlainText; maximumLineCount: 1; elide: Text.ElideRight; width: Math.min(implicitWidth, 320) }
                        background: Rectangle { radius: height / 2; color: Theme.withAlpha(Theme.systemPurple, 0.1) }
                        onClicked: vm.useQuickReply(replyID)
                    }
                }
                ToolButton {
                    visible: !vm.quickReplies.isLoading
                    text: "⨯"
                    Accessible.name: "Dismiss quick replies"
                    ToolTip.text: "Dismiss suggestions"
                    onClicked: vm.dismissQuickReplies()
                }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator; visible: vm.quickReplies.count > 0 || vm.quickReplies.isLoading }

        // --- Health-information banner.
        Banner {
            objectName: "compose.phipaBanner"
            visible: vm.sending.phipaBanner.message !== undefined
            Layout.fillWidth: true
            Layout.leftMargin: 12; Layout.rightMargin: 12; Layout.topMargin: 8; Layout.bottomMargin: 8
            Layout.preferredHeight: 36
            radius: 6
            tint: vm.sending.phipaBanner.blocking ? Theme.systemRed : Theme.systemOrange
            tintOpacity: 0.1
            horizontalPadding: 12
            verticalPadding: 0
            spacing: 10
            Accessible.name: vm.sending.phipaBanner.message || ""
            Label { text: "!"; font.bold: true; color: vm.sending.phipaBanner.blocking ? Theme.systemRed : Theme.systemOrange }
            Label { Layout.fillWidth: true; text: vm.sending.phipaBanner.message || ""; textFormat: Text.PlainText; maximumLineCount: 2; elide: Text.ElideRight; wrapMode: Text.Wrap }
            Button { objectName: "compose.sendAnyway"; text: "Send Anyway"; visible: !vm.sending.phipaBanner.blocking; highlighted: true; onClicked: vm.sending.sendAnyway() }
            Button { objectName: "compose.dismissBanner"; text: "Dismiss"; flat: true; onClicked: vm.sending.dismissPHIPABanner() }
        }

        // --- Why the chosen encryption stopped the send.
        Banner {
            objectName: "compose.encryptionErrorBanner"
            visible: vm.encryption.encryptionError !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 12; Layout.rightMargin: 12; Layout.topMargin: 8; Layout.bottomMargin: 8
            Layout.preferredHeight: Math.max(36, encryptionErrorText.implicitHeight + 16)
            radius: 6
            tint: Theme.systemRed
            tintOpacity: 0.1
            horizontalPadding: 12
            verticalPadding: 0
            spacing: 10
            Accessible.role: Accessible.AlertMessage
            Accessible.name: vm.encryption.encryptionError
            SymbolIcon { name: "lock.shield"; tint: Theme.systemRed; size: 13 }
            Label {
                id: encryptionErrorText
                objectName: "compose.encryptionError"
                Layout.fillWidth: true
                text: vm.encryption.encryptionError
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                Accessible.name: text
            }
        }

        // --- Body.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            RichTextEditor {
                id: editor
                anchors.fill: parent
                commandHost: toolbarState
                fontName: toolbarState.defaultFontName
                fontSize: toolbarState.defaultFontSize
                spellCheckEnabled: Preferences.value(PreferenceKeys.spellCheckEnabled) !== false
                fileDropHandler: function(urls) { vm.attachments.addAttachments(urls) }
                onTextEdited: vm.editor.bodyEdited()
                acceptSuggestionHandler: function() { return vm.smartCompose.accept() }
                dismissSuggestionHandler: function() { return vm.smartCompose.dismiss() }
                Component.onCompleted: vm.editor.bodyDocument = editor.textArea.textDocument
            }
            Label {
                objectName: "compose.bodyPlaceholder"
                visible: vm.editor.isBodyBlank && !editor.textArea.activeFocus
                x: 17; y: 15
                text: "Write your message…"
                color: Theme.secondaryText
                enabled: false
            }
            DropArea {
                anchors.fill: parent
                z: -1
                onDropped: (drop) => { if (drop.hasUrls) vm.attachments.addAttachments(drop.urls) }
            }
        }

        // --- Smart compose offer.
        RowLayout {
            objectName: "compose.smartCompose"
            visible: vm.smartCompose.suggestion !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 16; Layout.rightMargin: 16; Layout.topMargin: 4; Layout.bottomMargin: 4
            spacing: 8
            Label { Layout.fillWidth: true; text: vm.smartCompose.suggestion; textFormat: Text.PlainText; color: Theme.secondaryText; elide: Text.ElideRight }
            Label { text: "Tab to accept · Esc to dismiss"; color: Theme.secondaryText; font.pixelSize: 10 }
        }

        // --- Rendered HTML.
        ColumnLayout {
            objectName: "compose.sourcePanel"
            visible: root.showsSource
            Layout.fillWidth: true
            Layout.leftMargin: 16; Layout.rightMargin: 16; Layout.topMargin: 10; Layout.bottomMargin: 10
            spacing: 8
            Label { text: "Rendered HTML"; font.bold: true; color: Theme.secondaryText; font.pixelSize: 11 }
            ScrollView {
                Layout.fillWidth: true
                Layout.maximumHeight: 140
                TextArea {
                    objectName: "compose.sourceText"
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    font.family: "monospace"
                    font.pixelSize: 11
                    // Exported only while shown: bound while hidden, the
                    // whole body was exported again at every keystroke.
                    text: root.showsSource ? vm.editor.sourceHTML : ""
                }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }

        // --- Bottom bar.
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: bar.implicitHeight + 20
            color: Theme.barBackground
            // The message's own choices lead, sending trails; in a narrow
            // window the sending group takes a line of its own, so Send is
            // always in view.
            GridLayout {
                id: bar
                readonly property bool wide: width >= leading.implicitWidth + trailing.implicitWidth + columnSpacing
                anchors.fill: parent
                anchors.leftMargin: 16; anchors.rightMargin: 16; anchors.topMargin: 10; anchors.bottomMargin: 10
                columns: wide ? 2 : 1
                columnSpacing: 12
                rowSpacing: 8
                RowLayout {
                    id: leading
                    Layout.fillWidth: true
                    spacing: 12
                    CheckBox { objectName: "compose.signature"; text: "Signature"; checked: vm.editor.hasSignature; onToggled: vm.editor.hasSignature = checked; Accessible.name: "Signature" }
                    ToolButton {
                        id: templateMenuButton
                        objectName: "compose.templateMenu"
                        text: "Template"
                        font.pixelSize: 11
                        Accessible.name: "Template"
                        Component.onCompleted: vm.editor.templatePicker.reload()
                        onClicked: templateMenu.open()
                        Menu {
                            id: templateMenu
                            y: -height
                            Repeater {
                                model: vm.editor.templatePicker.templates
                                delegate: PlainMenuItem {
                                    required property var modelData
                                    text: modelData.name
                                    onTriggered: vm.editor.templatePicker.applyTemplateFromMenu(modelData.id)
                                }
                            }
                            MenuItem { text: "No templates saved"; enabled: false; visible: vm.editor.templatePicker.templates.length === 0; height: visible ? implicitHeight : 0 }
                            MenuSeparator {}
                            MenuItem { text: "Manage Templates..."; onTriggered: root.manageTemplatesRequested() }
                        }
                    }
                    Flickable {
                        Layout.preferredWidth: Math.min(260, chips.implicitWidth)
                        Layout.preferredHeight: chips.implicitHeight
                        visible: vm.attachments.files.count > 0
                        contentWidth: chips.implicitWidth
                        clip: true
                        Row {
                            id: chips
                            spacing: 6
                            Repeater {
                                model: vm.attachments.files
                                delegate: Rectangle {
                                    required property string attachmentID
                                    required property string fileName
                                    required property real sizeBytes
                                    objectName: "compose.attachment"
                                    radius: height / 2
                                    color: Theme.quaternaryLabel
                                    implicitWidth: chipRow.implicitWidth + 16
                                    implicitHeight: chipRow.implicitHeight + 8
                                    Row {
                                        id: chipRow
                                        anchors.centerIn: parent
                                        spacing: 6
                                        Label { text: fileName + " • " + Math.max(1, Math.round(sizeBytes / 1024)) + " KB"; textFormat: Text.PlainText; font.pixelSize: 11; elide: Text.ElideMiddle; width: Math.min(implicitWidth, 200) }
                                        ToolButton { objectName: "compose.attachment.remove"; text: "×"; font.pixelSize: 12; Accessible.name: "Remove " + fileName; onClicked: vm.attachments.removeAttachment(attachmentID) }
                                    }
                                }
                            }
                        }
                    }
                    PlainComboBox {
                        objectName: "compose.maskedFrom"
                        visible: Preferences.boolValue(PreferenceKeys.maskedEmailEnabled)
                        model: ["Account Address"].concat(vm.recipients.maskedAddresses)
                        displayText: vm.recipients.selectedMaskedFrom === "" ? "From" : vm.recipients.selectedMaskedFrom
                        onActivated: (index) => vm.recipients.selectedMaskedFrom = index === 0 ? "" : currentText
                        ToolTip.text: "Use a masked or provider-supported alias as the From address"
                    }
                    Item { Layout.fillWidth: true }
                }
                RowLayout {
                    id: trailing
                    Layout.alignment: Qt.AlignRight
                    spacing: 12
                    ComboBox {
                        objectName: "compose.encryption"
                        model: [{ value: "none", text: "None" }, { value: "pgp", text: "PGP / GPG" }, { value: "smime", text: "S/MIME" }]
                        textRole: "text"
                        valueRole: "value"
                        currentIndex: count > 0 ? indexOfValue(vm.encryption.selectedEncryption) : -1
                        onActivated: vm.encryption.selectedEncryption = currentValue
                        Accessible.name: "Encryption: " + currentText
                        ToolTip.text: "Encryption: " + currentText
                    }
                    ToolButton {
                        objectName: "compose.tracking"
                        text: vm.sending.isTrackingEnabled ? "Tracking On" : "Tracking Off"
                        font.pixelSize: 11
                        Accessible.name: vm.sending.isTrackingEnabled ? "Disable Read Tracking" : "Enable Read Tracking"
                        ToolTip.text: vm.sending.isTrackingEnabled ? "Read tracking enabled" : "Read tracking disabled"
                        onClicked: vm.sending.isTrackingEnabled = !vm.sending.isTrackingEnabled
                    }
                    ToolButton {
                        id: scheduleButton
                        objectName: "compose.schedule"
                        text: "Schedule…"
                        font.pixelSize: 11
                        Accessible.name: "Schedule Send"
                        onClicked: vm.sending.showScheduleSend = !vm.sending.showScheduleSend
                    }
                    ToolButton {
                        objectName: "compose.watchForReply"
                        visible: vm.sending.showsWatchForReply
                        text: "Watch"
                        font.pixelSize: 11
                        // Accent while a deadline is pending.
                        palette.buttonText: vm.sending.hasWatchDeadline ? Theme.accent : Theme.text
                        Accessible.name: "Watch for Reply"
                        ToolTip.text: Accessible.name
                        ToolTip.visible: hovered
                        onClicked: watchSheet.open()
                    }
                    ToolButton {
                        objectName: "compose.mailMerge"
                        visible: vm.sending.showsMailMerge
                        implicitWidth: 28
                        implicitHeight: 28
                        contentItem: SymbolIcon { name: "doc.on.doc"; size: 16; tint: Theme.text }
                        Accessible.name: "Mail Merge"
                        ToolTip.text: "Mail Merge"
                        ToolTip.visible: hovered
                        onClicked: mailMergeWizard.open()
                    }
                    // No shortcut: Ctrl+Shift+D is the menu's Save Draft.
                    ToolButton {
                        objectName: "compose.voice"
                        text: vm.dictation.isVoiceComposing ? "● Mic" : "Mic"
                        font.pixelSize: 11
                        palette.buttonText: vm.dictation.isVoiceComposing ? Theme.systemRed : Theme.text
                        Accessible.name: vm.dictation.isVoiceComposing ? "Stop Voice Dictation" : "Voice Compose"
                        ToolTip.text: Accessible.name
                        onClicked: vm.dictation.toggle()
                    }
                    CheckBox {
                        objectName: "compose.viewSource"
                        text: "View Source"
                        checked: root.showsSource
                        onToggled: Preferences.setValue(PreferenceKeys.composingViewSource, checked)
                    }
                    Button {
                        objectName: "compose.send"
                        text: "Send"
                        highlighted: true
                        font.bold: true
                        enabled: !vm.sending.isSendDisabled
                        Accessible.name: "Send"
                        onClicked: root.trySend()
                    }
                }
            }
        }
    }

    // --- Schedule popover.
    Popover {
        objectName: "compose.schedulePopover"
        visible: vm.sending.showScheduleSend
        onClosed: vm.sending.showScheduleSend = false
        x: root.width - width - 16
        y: root.height - height - 64
        width: 300
        padding: 12
        ColumnLayout {
            anchors.fill: parent
            spacing: 12
            Label { text: "Schedule Send"; font.bold: true }
            RowLayout {
                spacing: 8
                Button { text: "In 1 hour"; onClicked: vm.sending.applySchedulePreset("hour") }
                Button { text: "Tomorrow 9am"; onClicked: vm.sending.applySchedulePreset("tomorrow") }
            }
            RowLayout {
                spacing: 8
                Button { text: "Monday 9am"; onClicked: vm.sending.applySchedulePreset("monday") }
                Button { text: "End of day"; onClicked: vm.sending.applySchedulePreset("endOfDay") }
            }
            Button {
                text: "Use Smart Send Time"
                visible: Preferences.boolValue(PreferenceKeys.smartSendTimeEnabled)
                onClicked: vm.sending.applySchedulePreset("smart")
            }
            // A time of the user's own, from now on by the window's clock.
            DateTimePicker {
                objectName: "compose.scheduleDateTime"
                Layout.fillWidth: true
                dateTime: vm.sending.scheduledDate
                minimumDate: vm.sending.showScheduleSend ? vm.sending.currentTime() : new Date(0)
                onPicked: (value) => vm.sending.scheduledDate = value
            }
            Label { text: "Send at: " + vm.sending.scheduledDate.toLocaleString(Qt.locale(), Locale.ShortFormat) }
            RowLayout {
                Button { text: "Cancel"; onClicked: vm.sending.showScheduleSend = false }
                Item { Layout.fillWidth: true }
                Button { objectName: "compose.scheduleConfirm"; text: "Schedule"; highlighted: true; onClicked: vm.sending.confirmScheduleSend() }
            }
        }
    }

    // --- The mail merge, which takes nothing from the draft.
    MailMergeWizard {
        id: mailMergeWizard
    }

    // --- The reply deadline, asked by the Watch for Reply button.
    WatchForReplySheet {
        id: watchSheet
        now: () => vm.sending.currentTime()
        onConfirmed: (deadline) => vm.sending.setWatchDeadline(deadline)
    }

    // --- Undo-send overlay.
    Rectangle {
        objectName: "compose.undoOverlay"
        visible: vm.sending.showUndoOverlay
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        width: undoRow.implicitWidth + 40
        height: undoRow.implicitHeight + 24
        radius: 12
        color: Theme.popoverBackground
        border.color: Theme.separator
        RowLayout {
            id: undoRow
            anchors.centerIn: parent
            spacing: 16
            ProgressBar { Layout.preferredWidth: 120; from: 0; to: Math.max(1, vm.sending.undoSendWindow); value: vm.sending.undoCountdown }
            Label { objectName: "compose.undoText"; text: "Sending in " + vm.sending.undoCountdown + "s..."; font.weight: Font.Medium }
            Button { objectName: "compose.sendNow"; text: "Send Now"; highlighted: true; onClicked: vm.sending.sendNowFromUndoOverlay() }
            Button { objectName: "compose.undo"; text: "Undo"; onClicked: vm.sending.undoPendingSend() }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.ComposeWidgets

// The compose window's formatting row: ten groups of controls that send
// formatting to the body editor through `compose.pendingCommand`, store the
// compose font, and open the link, template, expiry and AI popovers. It
// keeps no state of its own; it shows no formatting of the text at the caret.
Item {
    id: toolbar

    required property ComposeToolbarState compose
    // The body's plain text, for the AI panel.
    property string bodyText
    // Hosted content of two popovers: the template picker, and the AI panel,
    // an item with a `bodyText` property and the signals result(kind, text)
    // ("insert" or "replaceAll") and dismissed().
    property Component templatePicker: defaultTemplatePicker
    property Component aiPanel: null

    // The AI panel's result, for the compose window to apply.
    signal aiResult(string kind, string text)

    objectName: "compose.toolbar"
    // The groups wrap onto further lines in a narrow window, so every tool
    // stays in reach; the height follows the lines used.
    implicitWidth: 640
    implicitHeight: row.implicitHeight + 12
    Accessible.role: Accessible.ToolBar
    Accessible.name: "Formatting"

    // The toggles are read each time the row is shown.
    Component.onCompleted: compose.refreshToggles()
    onVisibleChanged: if (visible) compose.refreshToggles()

    Rectangle {
        anchors.fill: parent
        color: Theme.barBackground
    }

    component Divider: Item {
        implicitWidth: 1
        implicitHeight: 28
        Rectangle {
            anchors.centerIn: parent
            width: 1
            height: 20
            color: Theme.separator
        }
    }

    Flow {
        id: row
        x: 12
        y: 6
        width: toolbar.width - 24
        spacing: 12

        // 1 Text style
        FormatButton { objectName: "compose.toolbar.bold"; symbol: "bold"; label: "Bold"; onClicked: compose.send("bold") }
        FormatButton { objectName: "compose.toolbar.italic"; symbol: "italic"; label: "Italic"; onClicked: compose.send("italic") }
        FormatButton { objectName: "compose.toolbar.underline"; symbol: "underline"; label: "Underline"; onClicked: compose.send("underline") }
        FormatButton { objectName: "compose.toolbar.strikethrough"; symbol: "strikethrough"; label: "Strikethrough"; shortcut: "Ctrl+Shift+X"; onClicked: compose.send("strikethrough") }
        FormatButton { objectName: "compose.toolbar.inlineCode"; symbol: "chevron.left.forwardslash.chevron.right"; label: "Inline Code"; onClicked: compose.send("inlineCode") }
        Divider {}

        // 2 Font
        ComboBox {
            id: fontPicker
            objectName: "compose.toolbar.font"
            width: 160
            implicitHeight: 28
            model: compose.fontFamilies
            currentIndex: Math.max(0, model.indexOf(compose.defaultFontName))
            focusPolicy: Qt.NoFocus
            ToolTip.visible: hovered
            ToolTip.text: "Compose font"
            Accessible.name: "Compose Font"
            onActivated: (index) => compose.defaultFontName = model[index]
        }
        // The buttons step the size by one point and leave the body its
        // focus; a click into the number lets a size be typed ("18" or
        // "18 pt"), taken on Return within the range.
        SpinBox {
            id: sizeStepper
            objectName: "compose.toolbar.fontSize"
            width: 92
            implicitHeight: 28
            from: 10
            to: 24
            stepSize: 1
            editable: true
            value: Math.floor(compose.defaultFontSize)
            focusPolicy: Qt.NoFocus
            leftPadding: 22
            rightPadding: 22
            textFromValue: (value) => Math.floor(value) + " pt"
            valueFromText: (text) => {
                const size = parseInt(text, 10)
                return isNaN(size) ? sizeStepper.value : size
            }
            validator: RegularExpressionValidator { regularExpression: /\s*\d{0,3}\s*(p|pt)?\s*/ }
            ToolTip.visible: hovered
            ToolTip.text: "Compose font size"
            Accessible.name: "Compose Font Size"
            onValueModified: compose.defaultFontSize = value

            contentItem: TextInput {
                text: sizeStepper.displayText
                font: sizeStepper.font
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                color: Theme.text
                selectionColor: Theme.accent
                selectedTextColor: Theme.textOnFill
                readOnly: !sizeStepper.editable
                validator: sizeStepper.validator
                inputMethodHints: Qt.ImhFormattedNumbersOnly
                selectByMouse: true
                clip: true
            }
            down.indicator: Label {
                x: 2
                width: 20
                height: sizeStepper.height
                text: "\u2212"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                color: sizeStepper.value > sizeStepper.from ? Theme.text : Theme.secondaryText
            }
            up.indicator: Label {
                x: sizeStepper.width - width - 2
                width: 20
                height: sizeStepper.height
                text: "+"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                color: sizeStepper.value < sizeStepper.to ? Theme.text : Theme.secondaryText
            }
            background: Rectangle {
                radius: 6
                color: Theme.textBackground
                border.color: Theme.separator
            }
        }
        ToolButton {
            id: headingButton
            objectName: "compose.toolbar.heading"
            implicitHeight: 28
            text: "Heading"
            focusPolicy: Qt.NoFocus
            ToolTip.visible: hovered
            ToolTip.text: "Heading"
            onClicked: headingMenu.popup(headingButton, 0, headingButton.height)

            Menu {
                id: headingMenu
                MenuItem { text: "Body"; onTriggered: compose.send("clearFormatting") }
                MenuItem { text: "H1"; onTriggered: compose.sendHeading(1) }
                MenuItem { text: "H2"; onTriggered: compose.sendHeading(2) }
                MenuItem { text: "H3"; onTriggered: compose.sendHeading(3) }
            }
            Shortcut { sequence: "Ctrl+Alt+1"; onActivated: compose.sendHeading(1) }
            Shortcut { sequence: "Ctrl+Alt+2"; onActivated: compose.sendHeading(2) }
            Shortcut { sequence: "Ctrl+Alt+3"; onActivated: compose.sendHeading(3) }
        }
        Divider {}

        // 3 Colour
        ColorWell {
            objectName: "compose.toolbar.textColor"
            color: compose.selectedTextColor
            accessibilityLabel: "Text color"
            ToolTip.visible: hovered
            ToolTip.text: "Text Color"
            onColorPicked: (picked) => { compose.selectedTextColor = picked; compose.sendTextColor(picked) }
        }
        ColorWell {
            objectName: "compose.toolbar.highlight"
            color: compose.selectedHighlightColor
            accessibilityLabel: "Highlight color"
            ToolTip.visible: hovered
            ToolTip.text: "Highlight Color"
            onColorPicked: (picked) => { compose.selectedHighlightColor = picked; compose.sendHighlight(picked) }
        }
        FormatButton { objectName: "compose.toolbar.clearFormatting"; symbol: "eraser"; label: "Clear Formatting"; shortcut: "Ctrl+\\"; onClicked: compose.send("clearFormatting") }
        Divider {}

        // 4 Lists
        FormatButton { objectName: "compose.toolbar.bullets"; symbol: "list.bullet"; label: "Bullet List"; shortcut: "Ctrl+Shift+8"; onClicked: compose.send("bulletList") }
        FormatButton { objectName: "compose.toolbar.numbers"; symbol: "list.number"; label: "Numbered List"; shortcut: "Ctrl+Shift+7"; onClicked: compose.send("numberedList") }
        FormatButton { objectName: "compose.toolbar.indent"; symbol: "increase.indent"; label: "Increase Indent"; shortcut: "Ctrl+]"; onClicked: compose.send("indent") }
        FormatButton { objectName: "compose.toolbar.outdent"; symbol: "decrease.indent"; label: "Decrease Indent"; shortcut: "Ctrl+["; onClicked: compose.send("outdent") }
        Divider {}

        // 5 Alignment
        FormatButton { objectName: "compose.toolbar.alignLeft"; symbol: "text.alignleft"; label: "Align Left"; shortcut: "Ctrl+Shift+L"; onClicked: compose.send("alignLeft") }
        FormatButton { objectName: "compose.toolbar.alignCenter"; symbol: "text.aligncenter"; label: "Align Center"; shortcut: "Ctrl+Shift+E"; onClicked: compose.send("alignCenter") }
        FormatButton { objectName: "compose.toolbar.alignRight"; symbol: "text.alignright"; label: "Align Right"; shortcut: "Ctrl+Shift+R"; onClicked: compose.send("alignRight") }
        FormatButton { objectName: "compose.toolbar.alignJustify"; symbol: "text.justify"; label: "Justify"; shortcut: "Ctrl+Shift+J"; onClicked: compose.send("alignJustify") }
        Divider {}

        // 6 Blocks
        FormatButton {
            id: linkButton
            objectName: "compose.toolbar.link"
            symbol: "link"
            label: "Insert Link (Ctrl+Alt+K)"
            shortcut: "Ctrl+Alt+K"
            Accessible.name: "Insert Link"
            onClicked: compose.showLinkPopover = true

            Popup {
                objectName: "compose.linkPopover"
                y: linkButton.height
                width: 300
                padding: 12
                visible: compose.showLinkPopover
                onClosed: compose.showLinkPopover = false
                ColumnLayout {
                    anchors.fill: parent
                    spacing: 12
                    Label { text: "Insert Link"; font.bold: true; Layout.alignment: Qt.AlignHCenter }
                    TextField {
                        placeholderText: "Display text"
                        text: compose.linkText
                        onTextEdited: compose.linkText = text
                        Layout.fillWidth: true
                    }
                    TextField {
                        placeholderText: "URL (https://...)"
                        text: compose.linkURL
                        onTextEdited: compose.linkURL = text
                        Layout.fillWidth: true
                    }
                    RowLayout {
                        Button { text: "Cancel"; onClicked: compose.cancelLink() }
                        Item { Layout.fillWidth: true }
                        Button { text: "Insert"; highlighted: true; enabled: compose.linkURL !== ""; onClicked: compose.insertLink() }
                    }
                }
            }
        }
        FormatButton { objectName: "compose.toolbar.blockquote"; symbol: "text.quote"; label: "Block Quote"; shortcut: "Ctrl+Shift+Q"; onClicked: compose.send("blockQuote") }
        FormatButton { objectName: "compose.toolbar.horizontalRule"; symbol: "minus"; label: "Horizontal Rule"; onClicked: compose.send("horizontalRule") }
        Divider {}

        // 7 Insert
        FormatButton { objectName: "compose.toolbar.inlineImage"; symbol: "photo"; label: "Inline Image"; onClicked: compose.insertInlineImageRequested() }
        FormatButton { objectName: "compose.toolbar.attach"; symbol: "paperclip"; label: "Attach File"; onClicked: compose.attachFilesRequested() }
        FormatButton {
            id: templatesButton
            objectName: "compose.toolbar.templates"
            symbol: "doc.text"
            label: "Insert Template (Ctrl+Shift+T)"
            shortcut: "Ctrl+Shift+T"
            Accessible.name: "Templates"
            onClicked: compose.showTemplatePicker = !compose.showTemplatePicker

            Popup {
                objectName: "compose.templatePopover"
                y: templatesButton.height
                padding: 12
                visible: compose.showTemplatePicker
                onClosed: compose.showTemplatePicker = false
                contentItem: Loader { sourceComponent: toolbar.templatePicker }
            }
        }
        Divider {}

        // 8 Message options (either may be switched off in the settings)
        Loader {
            active: compose.readReceiptsEnabled
            visible: active
            sourceComponent: FormatButton {
                objectName: "compose.toolbar.readReceipt"
                symbol: "checkmark.message"
                label: "Request Read Receipt"
                checkable: true
                highlighted: checked
                checked: compose.requestReadReceipt
                onToggled: compose.requestReadReceipt = checked
            }
        }
        Loader {
            id: expiryLoader
            active: compose.emailExpiryEnabled
            visible: active
            sourceComponent: FormatButton {
                id: expiryButton
                objectName: "compose.toolbar.expiry"
                symbol: compose.hasExpiry ? "timer.circle.fill" : "timer"
                label: "Set Expiry"
                onClicked: compose.showExpiryPicker = !compose.showExpiryPicker

                Popup {
                    objectName: "compose.expiryPopover"
                    y: expiryButton.height
                    width: 260
                    padding: 12
                    visible: compose.showExpiryPicker
                    onClosed: compose.showExpiryPicker = false
                    ColumnLayout {
                        anchors.fill: parent
                        spacing: 12
                        Switch {
                            text: "Expire sent copy"
                            checked: compose.hasExpiry
                            onToggled: compose.hasExpiry = checked
                        }
                        TextField {
                            objectName: "compose.expiryDate"
                            Accessible.name: "Expiry"
                            enabled: compose.hasExpiry
                            inputMask: "9999-99-99 99:99"
                            text: Qt.formatDateTime(compose.expiryDate, "yyyy-MM-dd HH:mm")
                            onEditingFinished: {
                                const parsed = Date.fromLocaleString(Qt.locale("C"), text, "yyyy-MM-dd HH:mm")
                                if (!isNaN(parsed.getTime()))
                                    compose.expiryDate = parsed
                            }
                            Layout.fillWidth: true
                        }
                        Button {
                            text: "Done"
                            highlighted: true
                            onClicked: compose.showExpiryPicker = false
                            Keys.onReturnPressed: compose.showExpiryPicker = false
                        }
                    }
                }
            }
        }

        // 9 AI
        ToolButton {
            id: aiButton
            objectName: "compose.toolbar.ai"
            implicitHeight: 28
            text: "AI Assist"
            icon.source: IconCatalog.source("sparkles")
            icon.color: compose.showAIPanel ? Theme.purple : Theme.text
            palette.buttonText: compose.showAIPanel ? Theme.purple : Theme.text
            enabled: compose.aiComposeEnabled
            focusPolicy: Qt.NoFocus
            ToolTip.visible: hovered
            ToolTip.text: "AI Writing Assistance (Ctrl+Shift+A)"
            Accessible.name: "AI Assist"
            onClicked: compose.showAIPanel = !compose.showAIPanel

            Shortcut {
                sequence: "Ctrl+Shift+A"
                enabled: aiButton.enabled
                onActivated: aiButton.clicked()
            }

            Popup {
                objectName: "compose.aiPopover"
                y: aiButton.height
                padding: 12
                visible: compose.showAIPanel
                onClosed: compose.showAIPanel = false
                contentItem: Loader {
                    // A fresh panel for every opening, with the body as it is then.
                    active: compose.showAIPanel
                    sourceComponent: toolbar.aiPanel
                    onLoaded: {
                        item.bodyText = toolbar.bodyText
                        item.result.connect((kind, text) => toolbar.aiResult(kind, text))
                        item.dismissed.connect(() => { compose.showAIPanel = false })
                    }
                }
            }
        }
        Divider {}

        // 10 History
        FormatButton { objectName: "compose.toolbar.undo"; symbol: "arrow.uturn.backward"; label: "Undo"; shortcut: "Ctrl+Z"; onClicked: compose.send("undo") }
        FormatButton { objectName: "compose.toolbar.redo"; symbol: "arrow.uturn.forward"; label: "Redo"; shortcut: "Ctrl+Shift+Z"; onClicked: compose.send("redo") }
    }

    Component {
        id: defaultTemplatePicker
        ColumnLayout {
            spacing: 8
            width: 260
            Label { text: "Insert Template"; font.bold: true }
            RowLayout {
                SymbolIcon { name: "doc.text"; size: 16; tint: Theme.secondaryText }
                Label { text: "No templates saved"; color: Theme.secondaryText }
            }
            Button { text: "Cancel"; onClicked: compose.showTemplatePicker = false }
        }
    }
}

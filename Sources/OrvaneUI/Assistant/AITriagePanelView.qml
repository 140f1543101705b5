import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import Orvane.Support
import Orvane.Companions
import Orvane.Assistant

// The AI triage side panel of the reading pane for the message on screen:
// summary, quick replies, priority score and snooze suggestion, the provider
// choice and the quick-action bar. Everything it shows is the view model's;
// every request starts from one of its buttons.
Rectangle {
    id: panel
    objectName: "aiTriagePanel"
    required property TriageViewModel viewModel
    property var session: null
    property string subject
    property string fromName
    property string fromEmail
    property string bodyText
    property string snippet

    readonly property TriageViewModel vm: viewModel
    function colorNamed(name) {
        switch (name) {
        case "red": return Theme.systemRed
        case "orange": return Theme.systemOrange
        case "green": return Theme.systemGreen
        case "purple": return Theme.purple
        case "secondary": return Theme.secondaryText
        }
        return Theme.systemBlue
    }
    readonly property color tierColor: colorNamed(actions.tierColor(vm.priorityTier))

    implicitHeight: column.implicitHeight
    color: Theme.withAlpha(Theme.purple, 0.04)

    // Snooze of the quick-action bar opens the same choices as the
    // toolbar's Snooze, under its button.
    property Item snoozeAnchor: null
    SnoozePopover {
        id: quickSnooze
        objectName: "aiTriage.snoozePopover"
        parent: panel.snoozeAnchor !== null ? panel.snoozeAnchor : panel
        y: parent.height + 4
    }

    AITriagePanelModel {
        id: actions
        onSnoozeRequested: (messageID) => {
            quickSnooze.messageID = messageID
            quickSnooze.open()
        }
        viewModel: panel.viewModel
        session: panel.session
        subject: panel.subject
        fromName: panel.fromName
        fromEmail: panel.fromEmail
        bodyText: panel.bodyText
        snippet: panel.snippet
    }

    component SectionButton: Button {
        flat: true
        font.pixelSize: 11
        // A flat button draws its text in the window-text colour.
        palette.buttonText: Theme.purple
        palette.windowText: Theme.purple
        Accessible.name: text
        padding: 2
        implicitHeight: 20
        opacity: enabled ? 1 : 0.4
    }
    component Placeholder: ColumnLayout {
        property string symbol
        property string text
        Layout.fillWidth: true
        Layout.fillHeight: true
        spacing: 4
        Item { Layout.fillHeight: true }
        SymbolIcon { Layout.alignment: Qt.AlignHCenter; name: parent.symbol; size: 20; tint: Theme.withAlpha(Theme.secondaryText, 0.4) }
        Label { Layout.alignment: Qt.AlignHCenter; text: parent.text; font.pixelSize: 10; color: Theme.withAlpha(Theme.secondaryText, 0.7) }
        Item { Layout.fillHeight: true }
    }
    component Heading: Label {
        font.pixelSize: 11; font.weight: Font.DemiBold
        color: Theme.secondaryText
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 0

        // --- Header.
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            Layout.leftMargin: 12; Layout.rightMargin: 12
            spacing: 8
            SymbolIcon { name: "sparkles"; size: 14; tint: Theme.purple }
            Label { text: "AI Triage"; font.pixelSize: 13; font.weight: Font.DemiBold; color: Theme.purple }
            ComboBox {
                objectName: "aiTriage.provider"
                Accessible.name: "AI Provider"
                font.pixelSize: 11
                implicitHeight: 24
                implicitWidth: 110
                model: actions.providers
                textRole: "text"
                valueRole: "value"
                currentIndex: actions.providers.findIndex(row => row.value === panel.vm.selectedProvider)
                onActivated: panel.vm.selectedProvider = currentValue
            }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "aiTriage.tierBadge"
                visible: panel.vm.priorityTier.length > 0
                text: actions.tierLabel(panel.vm.priorityTier)
                font.pixelSize: 10; font.bold: true
                color: panel.tierColor
                leftPadding: 8; rightPadding: 8; topPadding: 2; bottomPadding: 2
                background: Rectangle { radius: height / 2; color: Theme.withAlpha(panel.tierColor, 0.15) }
            }
            RowLayout {
                visible: panel.vm.phaseKind === "loading"
                spacing: 4
                BusyIndicator { implicitWidth: 16; implicitHeight: 16; running: parent.visible }
                Label {
                    objectName: "aiTriage.progress"
                    text: panel.vm.phaseOperation + "..."
                    font.pixelSize: 11; color: Theme.secondaryText
                }
            }
            Button {
                objectName: "aiTriage.expand"
                flat: true
                padding: 2
                text: panel.vm.isExpanded ? "\u25b4" : "\u25be"
                font.pixelSize: 11; font.weight: Font.DemiBold
                palette.buttonText: Theme.secondaryText
                Accessible.name: panel.vm.isExpanded ? "Collapse AI Triage" : "Expand AI Triage"
                ToolTip.visible: hovered
                ToolTip.text: Accessible.name
                onClicked: panel.vm.isExpanded = !panel.vm.isExpanded
            }
        }

        Rectangle { visible: panel.vm.isExpanded; Layout.fillWidth: true; height: 1; color: Theme.separator }

        // --- Expanded body.
        RowLayout {
            visible: panel.vm.isExpanded
            Layout.fillWidth: true
            Layout.preferredHeight: 164
            Layout.maximumHeight: 164
            clip: true
            spacing: 0

            // Summary.
            ColumnLayout {
                objectName: "aiTriage.summary"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                Layout.margins: 10
                spacing: 6
                RowLayout {
                    Layout.fillWidth: true
                    Heading { text: "Summary" }
                    Item { Layout.fillWidth: true }
                    SectionButton {
                        objectName: "aiTriage.summarize"
                        text: "Summarize"
                        enabled: panel.vm.phaseOperation !== "Summarizing"
                        onClicked: actions.summarize()
                    }
                }
                Placeholder {
                    visible: !panel.vm.hasSummary
                    symbol: "doc.text.magnifyingglass"
                    text: "Click Summarize to analyze"
                }
                ScrollView {
                    id: summaryScroll
                    // The column's height, whatever the content's.
                    Layout.preferredHeight: 10
                    Layout.minimumHeight: 0
                    visible: panel.vm.hasSummary
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    contentWidth: availableWidth
                    clip: true
                    ColumnLayout {
                        width: summaryScroll.availableWidth
                        spacing: 4
                        Label {
                            objectName: "aiTriage.summaryText"
                            Layout.fillWidth: true
                            text: panel.vm.summaryText
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            wrapMode: Text.Wrap; maximumLineCount: 3; elide: Text.ElideRight
                        }
                        Label {
                            visible: panel.vm.keyPoints.length > 0
                            Layout.topMargin: 2
                            text: "Key Points"
                            font.pixelSize: 10; font.weight: Font.DemiBold; color: Theme.secondaryText
                        }
                        Repeater {
                            model: actions.shown(panel.vm.keyPoints)
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 4
                                Label { Layout.alignment: Qt.AlignTop; text: "\u2022"; font.pixelSize: 10; color: Theme.secondaryText }
                                Label {
                                    objectName: "aiTriage.keyPoint"
                                    Layout.fillWidth: true
                                    text: modelData; textFormat: Text.PlainText
                                    font.pixelSize: 11; wrapMode: Text.Wrap; maximumLineCount: 2; elide: Text.ElideRight
                                }
                            }
                        }
                        Label {
                            visible: panel.vm.actionItems.length > 0
                            Layout.topMargin: 2
                            text: "Action Items"
                            font.pixelSize: 10; font.weight: Font.DemiBold; color: Theme.systemOrange
                        }
                        Repeater {
                            model: actions.shown(panel.vm.actionItems)
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 4
                                SymbolIcon { Layout.alignment: Qt.AlignTop; name: "checkmark.circle"; size: 9; tint: Theme.systemOrange }
                                Label {
                                    objectName: "aiTriage.actionItem"
                                    Layout.fillWidth: true
                                    text: modelData; textFormat: Text.PlainText
                                    font.pixelSize: 11; wrapMode: Text.Wrap; maximumLineCount: 2; elide: Text.ElideRight
                                }
                            }
                        }
                    }
                }
            }
            Rectangle { Layout.fillHeight: true; width: 1; color: Theme.separator }

            // Quick replies.
            ColumnLayout {
                objectName: "aiTriage.replies"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                Layout.margins: 10
                spacing: 6
                RowLayout {
                    Layout.fillWidth: true
                    Heading { text: "Quick Replies" }
                    Item { Layout.fillWidth: true }
                    SectionButton {
                        objectName: "aiTriage.generate"
                        text: "Generate"
                        enabled: panel.vm.phaseOperation !== "Generating replies"
                        onClicked: actions.generateReplies()
                    }
                }
                Placeholder {
                    visible: panel.vm.replies.length === 0
                    symbol: "text.bubble"
                    text: "Click Generate for reply suggestions"
                }
                ScrollView {
                    id: repliesScroll
                    // The column's height, whatever the content's.
                    Layout.preferredHeight: 10
                    Layout.minimumHeight: 0
                    visible: panel.vm.replies.length > 0
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    contentWidth: availableWidth
                    clip: true
                    ColumnLayout {
                        width: repliesScroll.availableWidth
                        spacing: 6
                        Repeater {
                            model: panel.vm.replies
                            AbstractButton {
                                id: card
                                objectName: "aiTriage.replyCard"
                                Layout.fillWidth: true
                                readonly property color tone: panel.colorNamed(actions.toneColor(modelData.tone))
                                Accessible.role: Accessible.Button
                                Accessible.name: actions.replyAccessibleName(modelData.tone, modelData.text)
                                padding: 6
                                onClicked: actions.chooseReply(modelData.id)
                                background: Rectangle {
                                    radius: 6
                                    color: Theme.withAlpha(card.tone, card.hovered ? 0.12 : 0.06)
                                    border.width: 0.5
                                    border.color: Theme.withAlpha(card.tone, 0.15)
                                }
                                contentItem: ColumnLayout {
                                    spacing: 2
                                    RowLayout {
                                        Layout.fillWidth: true
                                        spacing: 4
                                        Label {
                                            text: actions.tierLabel(modelData.tone)
                                            font.pixelSize: 10; font.bold: true; color: card.tone
                                        }
                                        Item { Layout.fillWidth: true }
                                        Label { text: "\u2197"; font.pixelSize: 8; color: Theme.secondaryText }
                                    }
                                    Label {
                                        Layout.fillWidth: true
                                        text: modelData.text; textFormat: Text.PlainText
                                        font.pixelSize: 11; color: Theme.text
                                        wrapMode: Text.Wrap; maximumLineCount: 2; elide: Text.ElideRight
                                    }
                                }
                            }
                        }
                    }
                }
            }
            Rectangle { Layout.fillHeight: true; width: 1; color: Theme.separator }

            // Priority and snooze.
            ColumnLayout {
                Layout.fillWidth: false
                Layout.preferredWidth: 180
                Layout.maximumWidth: 180
                Layout.fillHeight: true
                spacing: 0
                ColumnLayout {
                    objectName: "aiTriage.priority"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.margins: 6
                    spacing: 3
                    Heading { Layout.alignment: Qt.AlignHCenter; text: "Priority" }
                    Item {
                        objectName: "aiTriage.ring"
                        visible: panel.vm.priorityScore > 0
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: 44; implicitHeight: 44
                        Shape {
                            anchors.fill: parent
                            ShapePath {
                                strokeColor: Theme.withAlpha(Theme.secondaryText, 0.15)
                                strokeWidth: 4
                                fillColor: "transparent"
                                PathAngleArc { centerX: 22; centerY: 22; radiusX: 20; radiusY: 20; startAngle: 0; sweepAngle: 360 }
                            }
                            ShapePath {
                                strokeColor: panel.tierColor
                                strokeWidth: 4
                                capStyle: ShapePath.RoundCap
                                fillColor: "transparent"
                                // From twelve o'clock, clockwise.
                                PathAngleArc {
                                    centerX: 22; centerY: 22; radiusX: 20; radiusY: 20
                                    startAngle: -90
                                    sweepAngle: 360 * Math.min(1, Math.max(0, panel.vm.priorityScore))
                                }
                            }
                        }
                        Label {
                            objectName: "aiTriage.scoreNumber"
                            anchors.centerIn: parent
                            text: actions.scoreText(panel.vm.priorityScore)
                            font.pixelSize: 13; font.bold: true
                            color: panel.tierColor
                        }
                    }
                    Label {
                        visible: panel.vm.priorityScore > 0 && panel.vm.priorityTier.length > 0
                        Layout.alignment: Qt.AlignHCenter
                        text: actions.tierLabel(panel.vm.priorityTier)
                        font.pixelSize: 10; font.weight: Font.DemiBold; color: panel.tierColor
                    }
                    SectionButton {
                        objectName: "aiTriage.score"
                        visible: !(panel.vm.priorityScore > 0)
                        Layout.alignment: Qt.AlignHCenter
                        text: "Score"
                        enabled: panel.vm.phaseOperation !== "Scoring priority"
                        onClicked: actions.scorePriority()
                    }
                    Item { Layout.fillHeight: true }
                }
                Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }
                ColumnLayout {
                    objectName: "aiTriage.snooze"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.margins: 6
                    spacing: 3
                    Heading { Layout.alignment: Qt.AlignHCenter; text: "Snooze" }
                    SectionButton {
                        objectName: "aiTriage.predict"
                        visible: !actions.canApplySnooze
                        Layout.alignment: Qt.AlignHCenter
                        text: "Predict"
                        enabled: panel.vm.phaseOperation !== "Predicting snooze"
                        onClicked: actions.predictSnooze()
                    }
                    Label {
                        objectName: "aiTriage.snoozeSuggestion"
                        visible: actions.snoozeChoice.length > 0
                        Layout.alignment: Qt.AlignHCenter
                        text: actions.snoozeChoice
                        font.pixelSize: 11; font.weight: Font.Medium
                        leftPadding: 8; rightPadding: 8; topPadding: 4; bottomPadding: 4
                        background: Rectangle { radius: height / 2; color: Theme.withAlpha(Theme.systemOrange, 0.10) }
                    }
                    SectionButton {
                        objectName: "aiTriage.apply"
                        visible: actions.canApplySnooze
                        Layout.alignment: Qt.AlignHCenter
                        text: "Apply"
                        palette.buttonText: Theme.systemOrange
                        palette.windowText: Theme.systemOrange
                        onClicked: actions.applySnooze()
                    }
                    Item { Layout.fillHeight: true }
                }
            }
        }

        Rectangle { visible: panel.vm.isExpanded; Layout.fillWidth: true; height: 1; color: Theme.separator }

        // --- Quick actions.
        RowLayout {
            visible: panel.vm.isExpanded
            Layout.fillWidth: true
            Layout.leftMargin: 12; Layout.rightMargin: 12; Layout.topMargin: 6; Layout.bottomMargin: 6
            spacing: 12
            Repeater {
                model: actions.quickActions
                Button {
                    id: quickAction
                    objectName: "aiTriage.action." + modelData.action
                    flat: true
                    padding: 2
                    Accessible.name: modelData.title
                    Accessible.description: modelData.hint
                    ToolTip.visible: hovered
                    ToolTip.text: modelData.help
                    onClicked: actions.runQuickAction(modelData.action)
                    contentItem: RowLayout {
                        spacing: 4
                        SymbolIcon { name: modelData.symbol; size: 12; tint: Theme.text }
                        Label { text: modelData.title; font.pixelSize: 11; color: Theme.text }
                    }
                    Component.onCompleted: if (modelData.action === "snooze") panel.snoozeAnchor = quickAction
                }
            }
            Item { Layout.fillWidth: true }
        }

        // --- The error line.
        RowLayout {
            visible: panel.vm.isExpanded && panel.vm.phaseKind === "error"
            Layout.fillWidth: true
            Layout.leftMargin: 12; Layout.rightMargin: 12; Layout.topMargin: 4; Layout.bottomMargin: 4
            spacing: 4
            SymbolIcon { name: "exclamationmark.triangle.fill"; size: 11; tint: Theme.systemOrange }
            Label {
                objectName: "aiTriage.error"
                Layout.fillWidth: true
                text: panel.vm.phaseMessage
                textFormat: Text.PlainText
                font.pixelSize: 11; color: Theme.secondaryText
                elide: Text.ElideRight; maximumLineCount: 1
            }
        }
    }
}

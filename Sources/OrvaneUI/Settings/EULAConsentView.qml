import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Settings
import Orvane.Support

// The first screen until the agreement is accepted: the welcome, the
// agreement in a read-only box, the two pages, the usage-data choice and
// the one button. The choice starts unticked on every showing; accepting
// stores it, then `accepted` tells the host.
Item {
    id: view
    objectName: "consentView"
    signal accepted()
    property bool analyticsEnabled: false
    // How far the reader got; kept, nothing waits on it.
    property bool scrolledToBottom: false
    readonly property EulaController controller: eula
    implicitWidth: 520
    implicitHeight: column.implicitHeight

    EulaController { id: eula }

    Rectangle { anchors.fill: parent; color: Theme.windowBackground }

    ColumnLayout {
        id: column
        width: 520
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: parent.verticalCenter
        spacing: 0

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 32
            Layout.bottomMargin: 20
            spacing: 8
            SymbolIcon { Layout.alignment: Qt.AlignHCenter; name: "envelope"; size: 64; tint: Theme.accent }
            Label {
                objectName: "consentView.title"
                Layout.alignment: Qt.AlignHCenter
                text: eula.welcomeTitle
                font.pixelSize: 22
                font.bold: true
                color: Theme.text
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "Please review and accept the terms before continuing."
                font.pixelSize: 14
                color: Theme.secondaryText
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 16
            Layout.bottomMargin: 16
            implicitHeight: 200
            radius: 6
            color: Theme.textBackground
            border.color: Theme.separator
            border.width: 1
            ScrollView {
                id: box
                anchors.fill: parent
                anchors.margins: 1
                clip: true
                ScrollBar.vertical.policy: ScrollBar.AlwaysOn
                TextArea {
                    objectName: "consentView.agreement"
                    readOnly: true
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    padding: 16
                    text: eula.agreementText
                    font.pixelSize: 13
                    color: Theme.text
                    background: null
                    Accessible.name: "End-User License Agreement"
                }
                Connections {
                    target: box.contentItem
                    function onContentYChanged() {
                        const flick = box.contentItem
                        if (flick.contentHeight - flick.contentY - flick.height < 1)
                            view.scrolledToBottom = true
                    }
                }
            }
        }

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 12
            spacing: 16
            Repeater {
                model: [{ text: "Terms of Service", url: eula.termsURL }, { text: "Privacy Policy", url: eula.privacyURL }]
                delegate: AbstractButton {
                    id: link
                    required property var modelData
                    objectName: "consentView.link." + modelData.text
                    text: modelData.text
                    Accessible.role: Accessible.Link
                    Accessible.name: text
                    hoverEnabled: true
                    contentItem: Label {
                        text: link.text
                        color: Theme.accent
                        font.pixelSize: 14
                        font.underline: link.hovered || link.visualFocus
                    }
                    background: null
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    onClicked: eula.openLink(modelData.url)
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        // The box and its two-line label; a click on the label ticks it too.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            spacing: 8
            CheckBox {
                id: analytics
                objectName: "consentView.analytics"
                Layout.alignment: Qt.AlignTop
                checked: view.analyticsEnabled
                onToggled: view.analyticsEnabled = checked
                Accessible.name: eula.analyticsTitle
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    text: eula.analyticsTitle
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    color: Theme.text
                }
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: "Send anonymous usage data to help us fix bugs and prioritize features. No personal data or email content is ever sent."
                    font.pixelSize: 11
                    color: Theme.secondaryText
                }
                TapHandler { onTapped: view.analyticsEnabled = !view.analyticsEnabled }
            }
        }

        Button {
            objectName: "consentView.accept"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            Layout.bottomMargin: 24
            text: "I Agree — Continue"
            Accessible.name: text
            highlighted: true
            font.pixelSize: 15
            padding: 10
            onClicked: {
                eula.accept(view.analyticsEnabled)
                view.accepted()
            }
        }
    }
}

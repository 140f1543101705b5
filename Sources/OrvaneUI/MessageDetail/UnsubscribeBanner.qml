import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.MessageDetail

// The message comes from a mailing list: the Unsubscribe button until an
// attempt has ended, then what it came to.
Banner {
    id: banner
    objectName: "messageDetail.unsubscribeBanner"
    required property MessageDetailViewModel viewModel
    tint: Theme.systemOrange
    readonly property string result: viewModel.banners.unsubscribeResultKind
    Accessible.role: Accessible.Grouping
    Accessible.name: qsTr("This message is from a mailing list.")
    spacing: 10

    SymbolIcon { name: "envelope.badge.shield.half.filled"; tint: Theme.systemOrange; size: 13 }
    Label {
        Layout.fillWidth: true
        text: qsTr("This message is from a mailing list.")
        color: Theme.secondaryText
        font.pixelSize: 12
        elide: Text.ElideRight
    }
    Button {
        objectName: "messageDetail.unsubscribe"
        visible: banner.result === ""
        enabled: !banner.viewModel.banners.isUnsubscribing
        flat: true
        Accessible.name: qsTr("Unsubscribe from mailing list")
        Accessible.description: qsTr("Sends an unsubscribe request or opens the unsubscribe page in your browser")
        onClicked: banner.viewModel.banners.startUnsubscribe()
        contentItem: RowLayout {
            spacing: 4
            BusyIndicator {
                visible: banner.viewModel.banners.isUnsubscribing
                running: visible
                Layout.preferredWidth: 14; Layout.preferredHeight: 14
            }
            Label {
                text: qsTr("Unsubscribe")
                color: Theme.systemOrange
                font.pixelSize: 12; font.weight: Font.Medium
            }
        }
    }
    RowLayout {
        objectName: "messageDetail.unsubscribeResult"
        visible: banner.result !== ""
        spacing: 4
        SymbolIcon {
            name: banner.result === "success" ? "checkmark.circle.fill"
                : banner.result === "openedInBrowser" ? "safari" : "exclamationmark.triangle.fill"
            tint: resultLabel.color
            size: 13
        }
        Label {
            id: resultLabel
            text: banner.viewModel.banners.unsubscribeResultText
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: banner.result === "success" ? Font.Medium : Font.Normal
            color: banner.result === "success" ? Theme.successText
                 : banner.result === "openedInBrowser" ? Theme.secondaryText : Theme.errorText
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.MessageDetail

// Tells that the message has more parts than the pane lists, and where the
// rest is: among the attachments, as one entity offered whole.
Banner {
    id: banner
    objectName: "messageDetail.unlistedPartsBanner"
    required property MessageDetailViewModel viewModel
    tint: Theme.systemGray
    tintOpacity: 0.08
    Accessible.role: Accessible.Grouping
    Accessible.name: viewModel.banners.unlistedPartsText
    spacing: 8

    SymbolIcon { name: "paperclip"; tint: Theme.systemGray; size: 13 }
    Label {
        objectName: "messageDetail.unlistedPartsText"
        Layout.fillWidth: true
        text: banner.viewModel.banners.unlistedPartsText
        color: Theme.secondaryText
        font.pixelSize: 12
        wrapMode: Text.Wrap
        Accessible.name: text
    }
}

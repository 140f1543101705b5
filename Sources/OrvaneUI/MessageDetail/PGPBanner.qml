import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.MessageDetail

// Tells that the message is OpenPGP-encrypted and offers to decrypt it,
// then how that went; for a signed message, the signature's verdict.
Banner {
    id: banner
    objectName: "messageDetail.pgpBanner"
    required property MessageDetailViewModel viewModel
    readonly property bool failed: viewModel.banners.pgpState === "failed" || viewModel.banners.pgpVerdict === "bad"
    // A good signature over part of what is shown, or by a key that is not
    // the sender's, vouches for no more than it says.
    readonly property bool partial: viewModel.banners.pgpVerdict === "partial"
                                    || viewModel.banners.pgpVerdict === "otherSigner"
    tint: failed ? Theme.systemRed : partial ? Theme.systemOrange : Theme.systemBlue
    Accessible.role: Accessible.Grouping
    Accessible.name: viewModel.banners.pgpBannerText
    spacing: 8

    SymbolIcon { name: "lock.shield"; tint: banner.tint; size: 13 }
    Label {
        objectName: "messageDetail.pgpText"
        Layout.fillWidth: true
        text: banner.viewModel.banners.pgpBannerText
        // A signer's user ID is the key owner's own words.
        textFormat: Text.PlainText
        color: banner.failed || banner.partial ? banner.tint : Theme.secondaryText
        font.pixelSize: 12
        wrapMode: Text.Wrap
        Accessible.name: text
    }
    Button {
        objectName: "messageDetail.pgpDecrypt"
        visible: banner.viewModel.banners.pgpState === "encrypted" || banner.viewModel.banners.pgpState === "failed"
        text: "Decrypt"
        Accessible.name: text
        onClicked: banner.viewModel.banners.decryptMessage()
    }
}

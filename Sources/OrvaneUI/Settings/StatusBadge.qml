import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Settings
import Orvane.Support

// A service row's badge: a dot in the state's colour and its label (or the
// given text), on a capsule of the same colour.
Rectangle {
    id: badge
    // The tab's model, which holds the states' labels and colours.
    property IntegrationsSettingsModel model
    property int status: 2 // disabled
    property string text: ""
    readonly property string shownText: model ? model.statusBadgeText(status, text) : ""
    readonly property color tint: colour(model ? model.statusColourName(status) : "")

    // The colour names the tab's states use.
    function colour(name) {
        switch (name) {
        case "green": return Theme.successText
        case "orange": return Theme.warningText
        case "red": return Theme.errorText
        case "blue": return Theme.systemBlue
        }
        return Theme.secondaryText
    }

    implicitWidth: content.implicitWidth + 16
    implicitHeight: content.implicitHeight + 6
    radius: height / 2
    color: Theme.withAlpha(tint, 0.1)
    Accessible.role: Accessible.StaticText
    Accessible.name: shownText

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 4
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 6
            height: 6
            radius: 3
            color: badge.tint
        }
        Label {
            text: badge.shownText
            textFormat: Text.PlainText
            color: badge.tint
            font.pixelSize: Preferences.scaled(11)
        }
    }
}

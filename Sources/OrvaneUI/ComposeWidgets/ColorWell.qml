import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Orvane.Support
import Orvane.ComposeWidgets

// A colour swatch that opens the colour dialog; every colour picked there is
// reported through colorPicked, and the owner of `color` (a binding to its
// state) stores it, so a change the host makes shows without a report. Its
// accessible description names the colour ("gray", "no fill", "RGB 12, 34, 56").
ToolButton {
    id: well

    property color color: Theme.text
    // An empty label leaves the one set before in place.
    property string accessibilityLabel: ""
    property string shownLabel: ""

    signal colorPicked(color color)

    implicitWidth: 28
    implicitHeight: 28
    padding: 4
    onAccessibilityLabelChanged: if (accessibilityLabel !== "") shownLabel = accessibilityLabel
    Component.onCompleted: if (accessibilityLabel !== "") shownLabel = accessibilityLabel

    Accessible.role: Accessible.Button
    Accessible.name: shownLabel
    Accessible.description: ColorDescription.describe(well.color)

    contentItem: Rectangle {
        objectName: "swatch"
        radius: 4
        color: well.color
        border.width: 1
        border.color: Theme.separator
    }

    onClicked: dialog.open()

    ColorDialog {
        id: dialog
        selectedColor: well.color
        options: ColorDialog.ShowAlphaChannel
        onAccepted: well.colorPicked(selectedColor)
    }
}

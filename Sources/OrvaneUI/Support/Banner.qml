import QtQuick
import QtQuick.Layouts
import Orvane.Support

// A strip across a pane that tells something of what it shows: one row of
// content (an icon, the words, the buttons) on a faint fill of the banner's
// tint. A banner whose fill is not its tint sets `color` itself.
Rectangle {
    id: banner
    property color tint: Theme.systemBlue
    property real tintOpacity: 0.06
    property int horizontalPadding: 16
    property int verticalPadding: 8
    property alias spacing: row.spacing
    // The content's own width, for a banner sized to what it says.
    readonly property alias rowWidth: row.implicitWidth
    default property alias content: row.data

    implicitHeight: row.implicitHeight + 2 * verticalPadding
    color: Theme.withAlpha(tint, tintOpacity)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: banner.horizontalPadding
        anchors.rightMargin: banner.horizontalPadding
        anchors.topMargin: banner.verticalPadding
        anchors.bottomMargin: banner.verticalPadding
    }
}

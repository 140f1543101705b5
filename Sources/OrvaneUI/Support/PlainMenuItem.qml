import QtQuick
import QtQuick.Controls

// A menu entry that shows its text as written. The style's entry hands its
// text to a label that reads markup when the text looks like HTML: a folder
// or label name a server sent, a column of an imported file, a name typed
// by the user, such as `<img src="x">Plans`, was drawn as an image, and the
// style's label (made without a QML context) crashed the program in Qt 6.4
// as it placed the image. Entries that show what is not the program's own
// words use this one; so do the rows of `PlainComboBox`.
MenuItem {
    id: control

    contentItem: Label {
        // The room the style's entry leaves for its check mark and its
        // submenu arrow.
        readonly property real arrowPadding: control.subMenu && control.arrow ? control.arrow.width + control.spacing : 0
        readonly property real indicatorPadding: control.checkable && control.indicator ? control.indicator.width + control.spacing : 0
        leftPadding: !control.mirrored ? indicatorPadding : arrowPadding
        rightPadding: control.mirrored ? indicatorPadding : arrowPadding

        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.down || control.highlighted ? control.palette.highlightedText : control.palette.text
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignLeft
    }
}

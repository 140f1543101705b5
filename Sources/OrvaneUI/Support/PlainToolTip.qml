import QtQuick
import QtQuick.Controls

// A tool tip that shows its text as written, for text that is not the
// program's own: the style's tip reads markup when the text looks like HTML,
// so an attachment named `<img src="https://…">` fetched that image as the
// pointer rested on its tile, telling the sender the message was read while
// the body's remote images stayed blocked. Use an instance of this in place
// of the attached `ToolTip.text` for such text.
ToolTip {
    id: control

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        wrapMode: Text.Wrap
        color: control.palette.toolTipText
    }
}

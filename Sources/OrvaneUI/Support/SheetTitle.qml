import QtQuick
import QtQuick.Controls

// A titled dialog's header on its sheet frame (`header: SheetTitle { text:
// dialog.title }`): the title as the style sets it, bold inside 12 of
// padding and shown only when there is one, without the style's own square
// strip of fill over the frame's rounded corners. Its button box leaves out
// its strip the same way (`background: null`).
Label {
    visible: text.length > 0
    elide: Label.ElideRight
    font.bold: true
    padding: 12
}

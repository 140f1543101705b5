import QtQuick
import Orvane.Support

// The frame every sheet and dialog draws behind its content (its
// `background`): the theme's popover fill, rounded, inside a hairline of the
// separator colour, in Light and Dark alike. A sheet laid out on the
// window's fill sets `color` to it.
Rectangle {
    color: Theme.popoverBackground
    radius: 10
    border.color: Theme.separator
}

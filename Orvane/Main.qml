import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: window
    title: "Orvane"
    width: 1200
    height: 800
    visible: true

    property var appState: null
}

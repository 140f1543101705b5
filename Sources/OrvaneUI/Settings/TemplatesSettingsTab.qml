import QtQuick
import QtQuick.Layouts
import Orvane.MainWindow

// The template library inside the Composing tab, at least 360 high. The
// library's own view comes with the templates; until then its title shows.
Item {
    id: page
    objectName: "templatesSettingsTab"
    implicitHeight: 360
    Layout.fillWidth: true
    Layout.minimumHeight: 360

    PanePlaceholder {
        anchors.fill: parent
        title: "Templates"
    }
}

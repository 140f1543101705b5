import QtQuick
import QtQuick.Layouts
import Orvane.Templates

// The template library inside the Composing tab, at least 360 high.
Item {
    id: page
    objectName: "templatesSettingsTab"
    implicitHeight: 360
    Layout.fillWidth: true
    Layout.minimumHeight: 360

    TemplatesView {
        anchors.fill: parent
    }
}

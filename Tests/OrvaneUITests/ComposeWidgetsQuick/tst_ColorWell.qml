import QtQuick
import QtTest
import Orvane.ComposeWidgets

Item {
    width: 200
    height: 100

    QtObject {
        id: host
        property color chosen: Qt.rgba(0.5, 0.5, 0.5, 1)
    }

    ColorWell {
        id: well
        color: host.chosen
        accessibilityLabel: "Text color"
    }

    SignalSpy { id: picked; target: well; signalName: "colorPicked" }

    TestCase {
        name: "ColorWell"
        when: windowShown

        // The host's change shows and is spoken, and is not reported back as
        // a pick; an empty label keeps the one set before.
        function test_hostChangesShowWithoutAReport() {
            compare(well.Accessible.description, "gray")
            host.chosen = Qt.rgba(1, 0, 0, 0.01)
            compare(well.Accessible.description, "no fill")
            compare(picked.count, 0)
            well.accessibilityLabel = ""
            compare(well.Accessible.name, "Text color")
        }
    }
}

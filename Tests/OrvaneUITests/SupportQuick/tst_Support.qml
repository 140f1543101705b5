import QtQuick
import QtTest
import Orvane.Support

TestCase {
    name: "Support"
    when: windowShown

    Image {
        id: icon
        source: IconCatalog.source("xmark")
        sourceSize: Qt.size(16, 16)
    }

    function test_iconLoadsFromTheModule() {
        tryCompare(icon, "status", Image.Ready)
        compare(icon.implicitWidth, 16)
    }

    function test_fillsKeepTheirBaseColourAtTheNamedOpacity() {
        compare(Theme.chipFill.a.toFixed(2), "0.12")
        compare(Theme.chipFill.b, Theme.systemBlue.b)
    }
}

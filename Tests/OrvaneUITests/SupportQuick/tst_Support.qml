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

    ViewLoader { id: view; viewName: "Import Mailbox" }

    // A view whose module is missing is reported, not made; one that loads
    // is made as usual.
    function test_aViewThatCannotBeMadeSaysSo_data() {
        return [
            { tag: "module missing", file: "views/NeedsAMissingModule.qml", failed: true },
            { tag: "present", file: "views/Present.qml", failed: false },
        ]
    }
    function test_aViewThatCannotBeMadeSaysSo(data) {
        view.active = false
        view.source = Qt.resolvedUrl(data.file)
        view.active = true
        compare(view.failed, data.failed)
        compare(view.item === null, data.failed)
        compare(view.failureMessage, data.failed
                ? "Import Mailbox is not available: a part of Orvane that it needs is not installed." : "")
    }

    function test_fillsKeepTheirBaseColourAtTheNamedOpacity() {
        compare(Theme.chipFill.a.toFixed(2), "0.12")
        compare(Theme.chipFill.b, Theme.systemBlue.b)
    }
}

pragma Singleton
import QtQuick

// The one toolbar customization panel of the program. show() raises the
// open panel as it is (its edits and its close handler stay) or makes a new
// one over the main window. A panel's close handler runs in a later turn
// after it closed, twice after Done or Cancel (their own close, then the
// window's), so it must not mind a second call.
QtObject {
    id: controller
    // The open panel, or null.
    property Window panel: null
    // The closing watch of the newest panel: {window, handler}.
    property var closeObserver: null

    // Made by address, not by type: the window's file imports this module,
    // which holds this singleton.
    readonly property Component panelComponent: Qt.createComponent(Qt.resolvedUrl("ToolbarCustomizationWindow.qml"))

    // itemsString: the stored list as {get, set}; onClose: a function.
    function show(itemsString, onClose) {
        if (panel !== null && panel.visible) {
            panel.raise()
            panel.requestActivate()
            return
        }
        const made = panelComponent.createObject(controller, {
            itemsString: itemsString,
            dismissPanel: function() {
                Qt.callLater(function() {
                    const open = controller.panel
                    if (open !== null)
                        open.close()
                    controller.panel = null
                    onClose()
                })
            }
        })
        if (made === null) {
            console.error("The toolbar customization panel could not be made:", panelComponent.errorString())
            return
        }
        made.place()
        made.show()
        made.raise()
        made.requestActivate()
        // A panel held but no longer shown gives way without a close.
        const previous = panel
        panel = made
        if (previous !== null)
            previous.destroy()
        // The watch of an earlier panel goes; a destroyed panel took its own.
        if (closeObserver !== null && closeObserver.window && closeObserver.window.closing)
            closeObserver.window.closing.disconnect(closeObserver.handler)
        const handler = function() {
            Qt.callLater(function() {
                if (controller.panel === made)
                    controller.panel = null
                onClose()
                made.destroy()
            })
        }
        made.closing.connect(handler)
        closeObserver = { window: made, handler: handler }
    }
}

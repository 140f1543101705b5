import QtQuick
import QtQuick.Controls
import Orvane.Support

// The menu bar laid out from the commands' menus. Each row is an Action
// whose state and trigger are the controller's; the keys themselves are
// the window's application-wide shortcuts, so the row only shows them.
MenuBar {
    id: bar
    required property var commands

    // The bar and its menus draw in the theme's colours: the style's own
    // palette stays light under the dark theme.
    palette.window: Theme.barBackground
    palette.windowText: Theme.text
    palette.text: Theme.text
    palette.button: Theme.barBackground
    palette.buttonText: Theme.text
    palette.base: Theme.popoverBackground
    palette.mid: Theme.separator
    palette.midlight: Theme.separator

    // The menus shown now. Pointing at a title opens its menu only while
    // another one is shown: a menu closed with Escape under the resting
    // pointer leaves the bar opening menus on hover, and the click meant to
    // open the next one would close it again.
    property int shownMenus: 0
    delegate: MenuBarItem {
        id: title
        hoverEnabled: bar.shownMenus > 0
        onHoveredChanged: bar.settle(title)
    }

    // A menu that hides while its title is hovered (Escape under the
    // resting pointer) leaves the bar holding that title as its current one:
    // it stays lit while the user works elsewhere, and the next click on it
    // only "closes" the menu already gone. Once no menu is shown and the
    // title is no longer hovered (hover is off then), the bar is told of the
    // hide again, now under no pointer, and lets the title go.
    function settle(title) {
        if (title && title.highlighted && !title.hovered && bar.shownMenus === 0
                && title.menu && !title.menu.visible)
            title.menu.aboutToHide()
    }
    function titleOf(menu) {
        for (let i = 0; i < bar.count; ++i) {
            if (bar.itemAt(i).menu === menu)
                return bar.itemAt(i)
        }
        return null
    }

    Instantiator {
        model: bar.commands.menus
        delegate: Menu {
            id: menu
            required property var modelData
            title: modelData.title
            objectName: modelData.objectName
            onAboutToShow: ++bar.shownMenus
            onAboutToHide: bar.shownMenus = Math.max(0, bar.shownMenus - 1)
            onClosed: bar.settle(bar.titleOf(menu))
            // Wide enough for the longest title beside its key.
            width: 300
            palette.window: Theme.popoverBackground
            palette.windowText: Theme.text
            palette.text: Theme.text
            palette.base: Theme.popoverBackground
            palette.light: Theme.separator
            palette.midlight: Theme.separator

            Instantiator {
                model: menu.modelData.items
                delegate: QtObject {
                    required property var modelData
                    property Item row: null
                }
                onObjectAdded: (index, object) => {
                    const component = object.modelData.separator ? separatorRow : commandRow
                    object.row = component.createObject(bar, { entry: object.modelData })
                    menu.insertItem(index, object.row)
                }
                onObjectRemoved: (index, object) => {
                    if (object.row)
                        menu.removeItem(object.row)
                }
            }
        }
        onObjectAdded: (index, object) => bar.insertMenu(index, object)
        onObjectRemoved: (index, object) => bar.removeMenu(object)
    }

    Component {
        id: separatorRow
        MenuSeparator {
            property var entry
            Accessible.ignored: true
        }
    }

    Component {
        id: commandRow
        MenuItem {
            id: row
            property var entry
            objectName: "menuItem." + entry.id
            Accessible.name: text
            action: Action {
                objectName: "action." + row.entry.id
                // The key as the menus name it; the window binds it.
                readonly property string keys: row.entry.shortcut
                // Undo names what it will take back.
                text: bar.commands.titles[row.entry.id] || row.entry.title
                enabled: bar.commands.enabled[row.entry.id] === true
                onTriggered: bar.commands.trigger(row.entry.id)
            }
            contentItem: Item {
                implicitWidth: title.implicitWidth + 40 + keysLabel.implicitWidth
                implicitHeight: Math.max(title.implicitHeight, keysLabel.implicitHeight)
                Label {
                    id: title
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.text
                    textFormat: Text.PlainText
                    color: row.enabled ? Theme.text : Theme.secondaryText
                }
                Label {
                    id: keysLabel
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.entry.shortcutText
                    textFormat: Text.PlainText
                    color: Theme.secondaryText
                }
            }
        }
    }
}

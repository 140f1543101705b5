import QtQuick
import QtQuick.Controls

// A combo box whose open list shows each choice as written (see
// `PlainMenuItem`): for choices that are not the program's own words, such
// as labels, folders, identities or an imported file's columns.
ComboBox {
    id: control

    // As the style's own rows read the model (its context properties).
    delegate: PlainMenuItem {
        width: ListView.view.width
        text: control.textRole ? (Array.isArray(control.model) ? modelData[control.textRole] : model[control.textRole])
                               : modelData
        font.weight: control.currentIndex === index ? Font.DemiBold : Font.Normal
        highlighted: control.highlightedIndex === index
        hoverEnabled: control.hoverEnabled
    }
}

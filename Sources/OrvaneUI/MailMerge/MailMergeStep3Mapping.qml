import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support

// Step 3: each column of the first row to one of the template's
// placeholders, or skipped.
MailMergeStepPage {
    id: page
    title: "Step 3: Map Fields"
    onNext: wizard.nextFromMapping()

    Label {
        text: "Map CSV/contact columns to template {{placeholders}}."
        font.pixelSize: 11
        color: Theme.secondaryText
    }
    ListView {
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        spacing: 4
        model: page.wizard.mappingRows
        delegate: RowLayout {
            required property var modelData
            width: ListView.view.width
            Label {
                Layout.preferredWidth: 160
                text: modelData.column
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.text
            }
            Label { text: "→"; color: Theme.secondaryText }
            PlainComboBox {
                objectName: "mailMerge.map." + modelData.column
                Accessible.name: modelData.column
                Layout.fillWidth: true
                model: modelData.choices
                currentIndex: modelData.selectedIndex
                onActivated: (index) => page.wizard.mapColumn(modelData.column,
                    index === 0 ? "" : modelData.choices[index].slice(2, -2))
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.Companions

// The open reminders of the desktop's task lists, in place of the message
// list while "Tasks" is selected. A new panel starts empty and loads once it
// is made; adds and completions reload it through the model.
Rectangle {
    id: panel
    objectName: "tasksPanel"
    property TasksPanelModel model: TasksPanelModel {}
    // Tests that drive the model by hand turn the first load off.
    property bool loadsOnStart: true
    color: Theme.textBackground
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Tasks")

    Component.onCompleted: if (loadsOnStart) model.loadReminders()

    // The standard empty state: a symbol, a title and an optional line.
    component EmptyState: ColumnLayout {
        property string title
        property string description
        spacing: 8
        CheckCircle {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 4
            size: 40
            ticked: true
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: parent.title
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: Theme.text
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            visible: text.length > 0
            text: parent.description
            font.pixelSize: 12
            color: Theme.secondaryText
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16; Layout.rightMargin: 16
            Layout.topMargin: 12; Layout.bottomMargin: 12
            Label {
                objectName: "tasks.title"
                text: qsTr("Tasks")
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: Theme.text
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "tasks.addButton"
                flat: true
                padding: 4
                Accessible.name: qsTr("Add task")
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Add task")
                contentItem: Label {
                    text: "+"
                    font.pixelSize: 20
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: Theme.accent
                }
                onClicked: panel.model.toggleNewTaskField()
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            EmptyState {
                objectName: "tasks.accessRequired"
                anchors.centerIn: parent
                visible: panel.model.content === "access"
                title: qsTr("Reminders Access Required")
                description: qsTr("Grant access in Settings → Integrations → Reminders")
            }

            BusyIndicator {
                objectName: "tasks.progress"
                anchors.centerIn: parent
                padding: 16
                visible: panel.model.content === "loading"
                running: visible
                Accessible.name: qsTr("Loading tasks")
            }

            EmptyState {
                objectName: "tasks.empty"
                anchors.centerIn: parent
                visible: panel.model.content === "empty"
                title: qsTr("No Tasks")
            }

            ListView {
                id: list
                objectName: "tasks.list"
                anchors.fill: parent
                anchors.margins: 12
                visible: panel.model.content === "list"
                clip: true
                spacing: 12
                model: panel.model.groups
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                header: Item {
                    width: list.width
                    height: panel.model.showNewTaskField ? newTaskRow.implicitHeight + 8 + 12 : 0
                    visible: panel.model.showNewTaskField
                    RowLayout {
                        id: newTaskRow
                        anchors.left: parent.left; anchors.right: parent.right
                        anchors.top: parent.top; anchors.topMargin: 4
                        anchors.leftMargin: 16; anchors.rightMargin: 16
                        TextField {
                            id: newTaskField
                            objectName: "tasks.newTaskField"
                            Layout.fillWidth: true
                            placeholderText: qsTr("New task…")
                            Accessible.name: qsTr("New task…")
                            text: panel.model.newTaskTitle
                            onTextChanged: if (text !== panel.model.newTaskTitle) panel.model.newTaskTitle = text
                            onAccepted: panel.model.addNewTask()
                            // The field takes the keys as soon as it shows.
                            onVisibleChanged: if (visible) forceActiveFocus()
                            Component.onCompleted: if (visible) forceActiveFocus()
                        }
                        Button {
                            objectName: "tasks.addNewTask"
                            text: qsTr("Add")
                            enabled: panel.model.canAdd
                            onClicked: panel.model.addNewTask()
                        }
                    }
                }

                delegate: Column {
                    id: section
                    required property var modelData
                    width: list.width
                    spacing: 4
                    Label {
                        objectName: "tasks.section"
                        leftPadding: 4
                        text: section.modelData.list
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        color: Theme.secondaryText
                    }
                    Rectangle {
                        width: parent.width
                        height: rows.implicitHeight + 8
                        radius: 8
                        color: Theme.windowBackground
                        Column {
                            id: rows
                            anchors.left: parent.left; anchors.right: parent.right
                            anchors.top: parent.top
                            anchors.margins: 4
                            anchors.leftMargin: 12; anchors.rightMargin: 12
                            Repeater {
                                model: section.modelData.tasks
                                delegate: TaskRowView {
                                    required property var modelData
                                    width: rows.width
                                    result: modelData
                                    onComplete: panel.model.completeTask(modelData.id)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

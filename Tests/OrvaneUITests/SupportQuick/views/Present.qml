import QtQuick

Item { objectName: "present" }

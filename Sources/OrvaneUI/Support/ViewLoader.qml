import QtQuick

// Makes a view from its own file when it is first wanted. A view that cannot
// be made, because a QML module it imports is not installed, leaves `failed`
// set and a `failureMessage` for the window to show: that one view is
// missing and the program goes on.
Loader {
    // What the person asked for, as the message names it.
    property string viewName
    readonly property bool failed: status === Loader.Error
    readonly property string failureMessage: failed
        ? viewName + " is not available: a part of Orvane that it needs is not installed."
        : ""

    active: false
    asynchronous: false
    // Qt has already logged which import failed.
    onStatusChanged: if (status === Loader.Error) console.warn("The view", viewName, "could not be made")
}

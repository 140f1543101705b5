import QtQuick
import QtTest
import Orvane.Onboarding

TestCase {
    name: "OnboardingFlow"
    when: windowShown
    width: 620
    height: 460

    QtObject {
        id: model
        property int step: 0
        property bool didAddAccount: false
        readonly property bool showsBack: step >= 1
        readonly property string subtitle: "Every account. One command."
        readonly property string primaryTitle: step <= 1 ? "Continue" : "Add Account"
        property bool blockTrackingPixels: true
        property bool phipaScanOutgoing: true
        property bool gravatarLookupEnabled: false
        property int primaries: 0
        function primary() { primaries += 1; if (step <= 1) step += 1 }
        function back() { step -= 1 }
        function skip() {}
        function importOrAddAccount() {}
    }

    OnboardingFlow { id: flow; viewModel: model }

    function test_returnPressesThePrimaryButtonOnEveryStep() {
        flow.forceActiveFocus()
        for (let i = 1; i <= 3; ++i) {
            keyClick(Qt.Key_Return)
            compare(model.primaries, i)
        }
        compare(model.step, 2)
        compare(findChild(flow, "onboarding.primary").text, "Add Account")
    }
}

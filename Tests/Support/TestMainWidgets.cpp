#include "SuiteHome.h"
#include "TestRegistry.h"

#include <QApplication>

int main(int argc, char **argv)
{
    orvane::test::useOwnHome();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return orvane::test::runRegisteredTests(argc, argv);
}

#include "SuiteHome.h"
#include "TestRegistry.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    orvane::test::useOwnHome();
    QCoreApplication app(argc, argv);
    return orvane::test::runRegisteredTests(argc, argv);
}

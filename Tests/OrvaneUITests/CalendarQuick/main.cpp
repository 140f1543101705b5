#include "OrvaneIntegration/System/CalendarManager.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QObject>
#include <QQmlEngine>
#include <QtQuickTest>

// The sheets reach the process's calendar manager, as the program's do.
class Setup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        orvane::ViewServices::install(*engine, {.calendar = std::make_shared<orvane::CalendarManager>()});
    }
};

QUICK_TEST_MAIN_WITH_SETUP(OrvaneUICalendarQuickTests, Setup)
#include "main.moc"

#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestRegistry.h"

#include "OrvaneIntegration/System/EventExtractor.h"

#include <QTest>

using namespace orvane;

class EventExtractorTests : public QObject {
    Q_OBJECT

    static std::optional<ExtractedEvent> extract(const QString &subject, const QString &body)
    {
        return test::awaitTask(EventExtractor::extractEvent(subject, body, QStringLiteral("ann@example.org"),
                                                            QDateTime::currentDateTime()));
    }

private Q_SLOTS:
    void findsTheFirstStamp_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("date"); // empty: no event
        QTest::addColumn<QString>("time");
        QTest::newRow("T stamp in the body") << "Lunch" << "Lunch 2025-03-10T12:30" << "2025-03-10" << "12:30";
        QTest::newRow("space between") << "Lunch" << "2025-03-10 12:30" << "" << "";
        QTest::newRow("no separator") << "Lunch" << "2025-03-1012:30" << "" << "";
        QTest::newRow("date only") << "Lunch" << "on 2025-03-10" << "" << "";
        QTest::newRow("subject wins") << "Call 2025-04-01T09:15" << "or 2025-03-10T12:30" << "2025-04-01" << "09:15";
        QTest::newRow("seconds ignored") << "" << "at 2025-03-10T12:30:59Z" << "2025-03-10" << "12:30";
    }

    void findsTheFirstStamp()
    {
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QFETCH(QString, date);
        QFETCH(QString, time);
        test::LogRecorder log;
        const std::optional<ExtractedEvent> event = extract(subject, body);
        if (date.isEmpty()) {
            QVERIFY(!event);
            QCOMPARE(log.count(QStringLiteral("No local event pattern matched for:")), 1);
            return;
        }
        QVERIFY(event);
        QCOMPARE(event->title, subject);
        QCOMPARE(event->sourceEmail, subject);
        QCOMPARE(event->date, date);
        QCOMPARE(event->startTime, time);
        QCOMPARE(event->endTime, time);
        QVERIFY(event->isEvent && event->links.isEmpty() && !event->location);
        QCOMPARE(event->startDate(), event->endDate());
        QCOMPARE(event->startDate()->date(), QDate::fromString(date, Qt::ISODate));
        QCOMPARE(event->startDate()->timeSpec(), Qt::LocalTime);
        QCOMPARE(log.count(QStringLiteral("Event extracted locally:")), 1);
        // The subject is private data.
        if (!subject.isEmpty())
            QCOMPARE(log.count(subject), 0);
    }

    void outOfRangeStampHasNoDates()
    {
        const std::optional<ExtractedEvent> event = extract(QStringLiteral("x"), QStringLiteral("2025-13-10T25:30"));
        QVERIFY(event);
        QCOMPARE(event->date, QStringLiteral("2025-13-10"));
        QVERIFY(!event->startDate());
        QVERIFY(!event->endDate());
    }

    void promptIsTwelveLines()
    {
        QCOMPARE(EventExtractor::extractionPrompt().size(), 333);
        QCOMPARE(EventExtractor::extractionPrompt().count(u'\n'), 11);
    }
};

ORVANE_TEST_CLASS(EventExtractorTests)

#include "EventExtractorTests.moc"

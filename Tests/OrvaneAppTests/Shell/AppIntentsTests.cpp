#include "TestRegistry.h"

#include "Orvane/AppIntents.h"

#include <QSet>
#include <QTest>

using namespace orvane;
using Summary = DatabaseManager::MessageSummary;

// The intents' answers, word for word.
class AppIntentsTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void unreadCountSentences_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("answer");
        QTest::newRow("none") << qint64(0) << "You have no unread emails.";
        QTest::newRow("one") << qint64(1) << "You have 1 unread email.";
        QTest::newRow("two") << qint64(2) << "You have 2 unread emails.";
        QTest::newRow("no grouping") << qint64(12345) << "You have 12345 unread emails.";
    }

    void unreadCountSentences()
    {
        QFETCH(qint64, count);
        QFETCH(QString, answer);
        QCOMPARE(ReadUnreadEmailIntent::answer(count), answer);
    }

    void searchAnswers()
    {
        const RelativeTimeFormatter formatter;
        QCOMPARE(SearchEmailIntent::answer(QStringLiteral(" \n\t "), {}, formatter),
                 QStringLiteral("Please provide a search query."));
        // Echoed as entered, spaces and all.
        QCOMPARE(SearchEmailIntent::answer(QStringLiteral(" !! "), {}, formatter),
                 QStringLiteral("No emails found matching \" !! \"."));

        const QDateTime hourAgo = QDateTime::currentDateTimeUtc().addSecs(-3600);
        const QString answer = SearchEmailIntent::answer(
            QStringLiteral(" budget"),
            {Summary{QStringLiteral("Budget"), QStringLiteral("Ann"), hourAgo},
             Summary{QStringLiteral("(No Subject)"), QStringLiteral("bob@example.com"), hourAgo}},
            formatter);
        const QStringList lines = answer.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), QStringLiteral("Found 2 email(s) matching \" budget\":"));
        const QString when = formatter.format(hourAgo, QDateTime::currentDateTimeUtc());
        QCOMPARE(lines.at(1), QStringLiteral("1. Budget \u2014 from Ann (%1)").arg(when));
        QCOMPARE(lines.at(2), QStringLiteral("2. (No Subject) \u2014 from bob@example.com (%1)").arg(when));
        QVERIFY(!answer.endsWith(QLatin1Char('\n')));

        // What a sender wrote reaches the terminal without its control
        // characters: no escape sequence, no forged line.
        const QString hostile = SearchEmailIntent::answer(
            QStringLiteral("invoice"),
            {Summary{QStringLiteral("\x1b]0;owned\x07Invoice\r\n2. Fake \u0085\u009b2J"), QStringLiteral("Eve\x1b[2J\x7f"),
                     hourAgo}},
            formatter);
        QCOMPARE(hostile.split(QLatin1Char('\n')).at(1),
                 QStringLiteral("1. ]0;ownedInvoice  2. Fake  2J \u2014 from Eve[2J (%1)").arg(when));
    }

    // Past and future differ, and each size of gap gets a unit of its own.
    void relativeTimesPickTheLargestUnit()
    {
        const RelativeTimeFormatter formatter;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QList<qint64> gaps{30, 5 * 60, 3 * 3600, 2 * 86400, 14 * 86400, 90 * 86400, 800 * 86400};
        QSet<QString> seen;
        for (qint64 gap : gaps) {
            const QString past = formatter.format(now.addSecs(-gap), now);
            const QString future = formatter.format(now.addSecs(gap), now);
            QVERIFY2(!past.isEmpty() && past != future, qPrintable(past + QLatin1Char('|') + future));
            seen.insert(past);
        }
        QCOMPARE(seen.size(), gaps.size());
    }
};

ORVANE_TEST_CLASS(AppIntentsTests)
#include "AppIntentsTests.moc"

#include "TestRegistry.h"

#include "OrvaneDomain/Scheduling/SyncTokenProgress.h"

#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

// Two writers of one account's token keep each other's progress.
class SyncTokenProgressTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void merged_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected"); // empty: the stored token stands

        QTest::newRow("backfill batch over a newer sync pass")
            << uR"(uid:{"INBOX":450}|bf:{"INBOX":{"done":false,"low":201}})"_s
            << uR"(uid:{"INBOX":470}|bf:{"INBOX":{"done":false,"low":401}})"_s
            << uR"(uid:{"INBOX":470}|bf:{"INBOX":{"done":false,"low":201}})"_s;
        QTest::newRow("sync pass over a newer backfill batch")
            << uR"(uid:{"INBOX":470}|bf:{"INBOX":{"done":false,"low":401}})"_s
            << uR"(uid:{"INBOX":450}|bf:{"INBOX":{"done":true,"low":1}})"_s
            << uR"(uid:{"INBOX":470}|bf:{"INBOX":{"done":true,"low":1}})"_s;
        QTest::newRow("done wins over a lower low")
            << uR"(uid:{"A":9}|bf:{"A":{"done":false,"low":2}})"_s
            << uR"(uid:{"A":9}|bf:{"A":{"done":true,"low":5}})"_s
            << uR"(uid:{"A":9}|bf:{"A":{"done":true,"low":5}})"_s;
        QTest::newRow("folders known to only one side are kept")
            << uR"(uid:{"INBOX":10}|bf:{"INBOX":{"done":false,"low":3}})"_s
            << uR"(uid:{"Sent":4})"_s
            << uR"(uid:{"INBOX":10,"Sent":4}|bf:{"INBOX":{"done":false,"low":3}})"_s;
        QTest::newRow("renumbered folder keeps only the stored progress")
            << uR"(uid:{"INBOX":900,"Sent":7}|bf:{"INBOX":{"done":false,"low":10}}|uv:{"INBOX":1,"Sent":5})"_s
            << uR"(uid:{"INBOX":3,"Sent":6}|uv:{"INBOX":2,"Sent":5})"_s
            << uR"(uid:{"INBOX":3,"Sent":7}|uv:{"INBOX":2,"Sent":5})"_s;
        QTest::newRow("a mod-sequence token stored meanwhile stands")
            << uR"(uid:{"INBOX":10})"_s << u"cs:1234"_s << QString();
        QTest::newRow("a written mod-sequence token is no merge")
            << u"cs:99"_s << uR"(uid:{"INBOX":10})"_s << QString();
    }

    void merged()
    {
        QFETCH(QString, written);
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        const std::optional<QString> result = SyncTokenProgress::merged(written, stored);
        if (expected.isEmpty())
            QCOMPARE(result, std::nullopt);
        else
            QCOMPARE(result, std::optional<QString>(expected));
    }
};

ORVANE_TEST_CLASS(SyncTokenProgressTests)
#include "SyncTokenProgressTests.moc"

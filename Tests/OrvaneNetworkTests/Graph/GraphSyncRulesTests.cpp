#include "TestRegistry.h"

#include "OrvaneNetwork/Graph/GraphProvider.h"

#include <QTest>

using namespace orvane;

namespace {

using Links = QMap<QString, QString>;

MessageEnvelope envelope(const QString &id)
{
    MessageEnvelope result;
    result.id = id;
    result.providerUID = id;
    return result;
}

GraphProvider::FolderDelta folder(const QStringList &arrived, const QStringList &removed)
{
    GraphProvider::FolderDelta delta;
    for (const QString &id : arrived)
        delta.envelopes.append(envelope(id));
    delta.removedIDs = removed;
    return delta;
}

QStringList ids(const QList<MessageEnvelope> &envelopes)
{
    QStringList result;
    for (const MessageEnvelope &e : envelopes)
        result.append(e.id);
    return result;
}

} // namespace

// The rules of the per-folder delta sync that need no server: the token's
// text form and how removals and arrivals of one pass combine.
class GraphSyncRulesTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tokenText()
    {
        // Keys sorted, no spaces, the links exactly as given.
        const Links links{{QStringLiteral("fB=="), QStringLiteral("https://g/v1.0/me/mailFolders/fB%3D%3D/messages/delta?$deltatoken=x%2By~z%3d")},
                          {QStringLiteral("aA+"), QStringLiteral("https://g/v1.0/d?$deltatoken=1")}};
        const QString text = GraphProvider::encodeSyncToken(links);
        QCOMPARE(text, QStringLiteral("graph:{\"aA+\":\"https://g/v1.0/d?$deltatoken=1\",\"fB==\":"
                                      "\"https://g/v1.0/me/mailFolders/fB%3D%3D/messages/delta?$deltatoken=x%2By~z%3d\"}"));
        QCOMPARE(GraphProvider::decodeSyncToken(text), std::optional(links));
    }

    void tokensThatCountAsNone_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("empty") << QString();
        QTest::newRow("a bare delta link") << QStringLiteral("https://graph.microsoft.com/v1.0/me/messages/delta?$deltatoken=x");
        QTest::newRow("no JSON after the prefix") << QStringLiteral("graph:https://x");
        QTest::newRow("a JSON array") << QStringLiteral("graph:[\"x\"]");
        QTest::newRow("a link that is not text") << QStringLiteral("graph:{\"f\":1}");
        QTest::newRow("another engine's") << QStringLiteral("gmail:{\"historyID\":\"1\"}");
    }

    void tokensThatCountAsNone()
    {
        QFETCH(QString, value);
        QVERIFY(!GraphProvider::decodeSyncToken(value));
    }

    void removalsLessArrivals_data()
    {
        QTest::addColumn<QList<GraphProvider::FolderDelta>>("folders");
        QTest::addColumn<QStringList>("arrived");
        QTest::addColumn<QStringList>("deleted");
        using F = QList<GraphProvider::FolderDelta>;
        QTest::newRow("a deletion") << F{folder({}, {"m1"})} << QStringList() << QStringList{"m1"};
        QTest::newRow("a move, target walked later") << F{folder({}, {"m1"}), folder({"m1"}, {})} << QStringList{"m1"}
                                                     << QStringList();
        QTest::newRow("a move, target walked first") << F{folder({"m1"}, {}), folder({}, {"m1"})} << QStringList{"m1"}
                                                     << QStringList();
        QTest::newRow("a move and a deletion") << F{folder({"m2"}, {"m1"}), folder({}, {"m2", "m3"})}
                                               << QStringList{"m2"} << QStringList{"m1", "m3"};
        QTest::newRow("removed in two folders, once") << F{folder({}, {"m1"}), folder({}, {"m1"})} << QStringList()
                                                      << QStringList{"m1"};
    }

    // Arrivals are written as new and as changed, so a moved row follows its
    // message; only what arrived nowhere is deleted.
    void removalsLessArrivals()
    {
        QFETCH(QList<GraphProvider::FolderDelta>, folders);
        QFETCH(QStringList, arrived);
        QFETCH(QStringList, deleted);
        const SyncToken token{QStringLiteral("graph:{}")};
        const SyncDelta summary = GraphProvider::summarisePass(folders, token);
        QCOMPARE(ids(summary.newMessages), arrived);
        QCOMPARE(ids(summary.updatedMessages), arrived);
        QCOMPARE(summary.deletedMessageIDs, deleted);
        QCOMPARE(summary.nextToken, std::optional(token));
        QVERIFY(!summary.hasMore);
    }
};

ORVANE_TEST_CLASS(GraphSyncRulesTests)
#include "GraphSyncRulesTests.moc"

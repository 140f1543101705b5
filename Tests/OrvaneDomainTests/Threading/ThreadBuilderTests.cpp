#include "TestRegistry.h"

#include "OrvaneDomain/Threading/ThreadBuilder.h"

#include <QTest>

#include <optional>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

// The fields the builder reads, nothing more.
struct Mail {
    QString id;
    std::optional<QString> messageIDRfc5322;
    std::optional<QString> inReplyTo;
    QDateTime date;
};

using Builder = BasicThreadBuilder<Mail>;
using Node = Builder::Node;

QDateTime at(int minute)
{
    return QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC).addSecs(minute * 60);
}

Mail mail(const QString &id, std::optional<QString> messageID, std::optional<QString> inReplyTo, int minute)
{
    return Mail{id, std::move(messageID), std::move(inReplyTo), at(minute)};
}

// "id@depth" for every node in depth-first order, with "*" on expanded ones.
QStringList shape(const std::vector<Node> &roots)
{
    QStringList out;
    for (const Node &node : Builder::flatten(roots))
        out << node.message.id + QLatin1Char('@') + QString::number(node.depth)
                + (node.isExpanded ? QStringLiteral("*") : QString());
    return out;
}

} // namespace

Q_DECLARE_METATYPE(Mail)

class ThreadBuilderTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void buildsTrees_data()
    {
        QTest::addColumn<QList<Mail>>("input");
        QTest::addColumn<QStringList>("expected");
        const std::nullopt_t none = std::nullopt;

        QTest::newRow("empty") << QList<Mail>{} << QStringList{};
        QTest::newRow("single message is an expanded root")
            << QList<Mail>{mail("a", "<a>", none, 0)} << QStringList{"a@0*"};
        QTest::newRow("parent outside the input makes a root")
            << QList<Mail>{mail("a", "<a>", "<gone>", 0), mail("b", "<b>", "<a>", 1)}
            << QStringList{"a@0", "b@1*"};
        QTest::newRow("replies and roots sorted by date, ties keep input order")
            << QList<Mail>{mail("late", "<l>", "<r>", 5), mail("r", "<r>", none, 0), mail("early", "<e>", "<r>", 1),
                           mail("x", "<x>", none, 0)}
            << QStringList{"r@0", "early@1", "late@1*", "x@0"};
        QTest::newRow("newest is expanded wherever it sits; first of equal dates wins")
            << QList<Mail>{mail("r", "<r>", none, 0), mail("a", "<a>", "<r>", 9), mail("b", "<b>", "<a>", 9)}
            << QStringList{"r@0", "a@1*", "b@2"};
        QTest::newRow("message without Message-ID never has children")
            << QList<Mail>{mail("r", none, none, 0), mail("c", "<c>", "r", 1)} << QStringList{"r@0", "c@0*"};
        // Headers are stored as written: a comment or a fold around the id
        // still names the parent.
        QTest::newRow("In-Reply-To with a comment, a fold and a second id")
            << QList<Mail>{mail("r", "<r@x>", none, 0), mail("a", " <a@x>", "<r@x> (Rita's note of Monday)", 1),
                           mail("b", "<b@x>", "\r\n <a@x> <r@x>", 2)}
            << QStringList{"r@0", "a@1", "b@2*"};
        // What the reply links cannot place still appears, as extra roots
        // after the real ones, oldest first.
        QTest::newRow("two messages naming each other")
            << QList<Mail>{mail("b", "<b>", "<a>", 2), mail("a", "<a>", "<b>", 1)} << QStringList{"a@0", "b@0*"};
        QTest::newRow("self reply")
            << QList<Mail>{mail("r", "<r>", none, 0), mail("s", "<s>", "<s>", 1)} << QStringList{"r@0", "s@0*"};
        QTest::newRow("replies to an empty Message-ID")
            << QList<Mail>{mail("e", "", none, 0), mail("c", "<c>", "", 1)} << QStringList{"e@0", "c@0*"};
        // A Message-ID that several messages carry takes its replies under
        // the first of them the tree reaches that may hold replies.
        QTest::newRow("duplicate Message-IDs place the reply once, under the first")
            << QList<Mail>{mail("a1", "<a>", none, 0), mail("a2", "<a>", none, 1), mail("r", "<r>", "<a>", 2)}
            << QStringList{"a1@0", "r@1*", "a2@0"};
        QTest::newRow("a carrier deeper in the tree takes the replies it reaches first")
            << QList<Mail>{mail("root", "<root>", none, 0), mail("a1", "<a>", "<root>", 1), mail("x", "<x>", none, 2),
                           mail("a2", "<a>", "<x>", 0), mail("r", "<r>", "<a>", 3)}
            << QStringList{"root@0", "a1@1", "r@2*", "x@0", "a2@1"};
    }

    void buildsTrees()
    {
        QFETCH(QList<Mail>, input);
        QFETCH(QStringList, expected);
        QCOMPARE(shape(Builder::build(input)), expected);
    }

    void deepChainsKeepTheCapAndLoseNothing()
    {
        QList<Mail> chain;
        for (int i = 0; i < 60; ++i) {
            chain.append(mail(QString::number(i), QStringLiteral("<%1>").arg(i),
                              i == 0 ? std::nullopt : std::optional<QString>(QStringLiteral("<%1>").arg(i - 1)), i));
        }
        const std::vector<Node> roots = Builder::build(chain);
        QCOMPARE(roots.size(), size_t(1 + 9));
        const std::vector<Node> flat = Builder::flatten(roots);
        QCOMPARE(flat.size(), size_t(60));
        for (int i = 0; i <= 50; ++i) {
            QCOMPARE(flat[size_t(i)].message.id, QString::number(i));
            QCOMPARE(flat[size_t(i)].depth, i);
        }
        QVERIFY(flat[50].children.empty());
        for (int i = 51; i < 60; ++i) {
            QCOMPARE(flat[size_t(i)].message.id, QString::number(i));
            QCOMPARE(flat[size_t(i)].depth, 0);
        }
        QVERIFY(flat[59].isExpanded);
    }

    // Every message of a chain stored twice under one Message-ID (a list's
    // copy of each post beside the sender's own): placed under each carrier,
    // the tree doubled at every level, 8,190 nodes for these 24 messages and
    // two million for 40.
    void aChainOfCopiesListsEachMessageOnce()
    {
        QList<Mail> chain;
        for (int i = 0; i < 12; ++i) {
            for (const QString &copy : {u"list"_s, u"own"_s})
                chain.append(mail(QStringLiteral("%1.%2").arg(i).arg(copy), QStringLiteral("<%1>").arg(i),
                                  i == 0 ? std::nullopt : std::optional<QString>(QStringLiteral("<%1>").arg(i - 1)), i));
        }
        const QStringList flat = shape(Builder::build(chain));
        QCOMPARE(flat.size(), chain.size());
        QCOMPARE(QSet<QString>(flat.begin(), flat.end()).size(), flat.size());
        // The first copy of each level carries the chain on, the second hangs
        // below its parent without replies of its own.
        QCOMPARE(flat.mid(0, 5), (QStringList{"0.list@0", "1.list@1", "2.list@2", "3.list@3", "4.list@4"}));
        QVERIFY(flat.contains(u"1.own@1"_s));
        QVERIFY(flat.contains(u"11.list@11*"_s));
        QCOMPARE(flat.last(), u"0.own@0"_s);
    }

    void flattenListsCollapsedDescendantsInPreOrder()
    {
        Node a1{mail("A1", none(), none(), 2), 2, false, {}};
        Node a{mail("A", none(), none(), 1), 1, false, {a1}};
        Node b{mail("B", none(), none(), 3), 1, true, {}};
        Node root{mail("root", none(), none(), 0), 0, false, {a, b}};
        QCOMPARE(shape({root}), (QStringList{"root@0", "A@1", "A1@2", "B@1*"}));
        QCOMPARE(Builder::flatten(Builder::flatten({root})[1].children).size(), size_t(1));
        QVERIFY(Builder::flatten({}).empty());
    }

    void buildsTreesOfStoredMessages()
    {
        Message root;
        root.id = u"root"_s;
        root.messageIDRfc5322 = u"<r>"_s;
        root.date = at(0);
        Message reply = root;
        reply.id = u"reply"_s;
        reply.messageIDRfc5322 = u"<s>"_s;
        reply.inReplyTo = u"<r>"_s;
        reply.date = at(1);
        Message loop = reply;
        loop.id = u"loop"_s;
        loop.messageIDRfc5322 = u"<l>"_s;
        loop.inReplyTo = u"<l>"_s;
        loop.date = at(2);
        const std::vector<ThreadNode> roots = ThreadBuilder::build({loop, reply, root});
        QCOMPARE(roots.size(), size_t(2));
        QCOMPARE(roots[0].children.at(0).message.id, u"reply"_s);
        QCOMPARE(roots[1].message.id, u"loop"_s);
        QVERIFY(roots[1].isExpanded);
    }

private:
    static std::optional<QString> none() { return std::nullopt; }
};

ORVANE_TEST_CLASS(ThreadBuilderTests)
#include "ThreadBuilderTests.moc"

#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestRegistry.h"

#include "OrvaneDomain/Triage/TriageEngine.h"

#include <QFile>
#include <QTest>

#include <cmath>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(orvane::MessageEnvelope)

namespace {

const QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
const QString owner = u"me@example.com"_s;

// An ordinary message: a sender without a profile, two days old, neither
// answering anything nor addressed to the owner.
MessageEnvelope ordinary()
{
    MessageEnvelope e;
    e.id = u"m"_s;
    e.fromAddress = u"colleague@example.com"_s;
    e.date = now.addDays(-2);
    return e;
}

template<typename Change>
MessageEnvelope with(Change change)
{
    MessageEnvelope e = ordinary();
    change(e);
    return e;
}

QList<EmailAddress> addresses(const QStringList &list)
{
    QList<EmailAddress> result;
    for (const QString &address : list)
        result.append({address, std::nullopt});
    return result;
}

float factor(const TriageScore::Factors &factors, const QString &name)
{
    const QHash<QString, float> byName{
        {u"senderImportance"_s, factors.senderImportance},     {u"contentUrgency"_s, factors.contentUrgency},
        {u"threadActivity"_s, factors.threadActivity},         {u"timeSensitivity"_s, factors.timeSensitivity},
        {u"recipientRelevance"_s, factors.recipientRelevance}, {u"historicalPattern"_s, factors.historicalPattern},
    };
    return byName.value(name, -1);
}

bool near(float a, float b)
{
    return std::abs(a - b) < 1e-6f;
}

// The message with the best score an engine without profiles and owner
// addresses can give.
MessageEnvelope best()
{
    return with([](MessageEnvelope &e) {
        e.subject = u"Emergency"_s;
        e.inReplyTo = u"<x@example.com>"_s;
        e.date = now;
    });
}

} // namespace

class TriageEngineTests : public QObject {
    Q_OBJECT

    FixedDateProvider m_clock{now};

private Q_SLOTS:
    void eachFactorRatesItsPartOfTheEnvelope_data()
    {
        QTest::addColumn<MessageEnvelope>("envelope");
        QTest::addColumn<QStringList>("owners");
        QTest::addColumn<QString>("factor");
        QTest::addColumn<float>("value");
        const QStringList none;
        const QStringList me{owner};
        auto subject = [](const QString &s) { return with([&](MessageEnvelope &e) { e.subject = s; }); };
        auto sender = [](const QString &s) { return with([&](MessageEnvelope &e) { e.fromAddress = s; }); };
        auto aged = [](qint64 seconds) { return with([&](MessageEnvelope &e) { e.date = now.addSecs(-seconds); }); };
        auto to = [](const QStringList &list) { return with([&](MessageEnvelope &e) { e.toAddresses = addresses(list); }); };

        QTest::newRow("urgent in capitals") << subject(u"URGENT: contract"_s) << none << u"contentUrgency"_s << 0.8f;
        QTest::newRow("digest wins over keywords")
            << subject(u"Weekly digest: urgent action required"_s) << none << u"contentUrgency"_s << 0.1f;
        QTest::newRow("no subject and snippet") << ordinary() << none << u"contentUrgency"_s << 0.0f;
        QTest::newRow("highest keyword of the snippet")
            << with([](MessageEnvelope &e) { e.snippet = u"A reminder: the deadline is past due"_s; }) << none
            << u"contentUrgency"_s << 0.8f;
        QTest::newRow("follow-up is not follow up") << subject(u"Follow-up on Monday"_s) << none << u"contentUrgency"_s << 0.0f;
        QTest::newRow("no-reply sender") << sender(u"no-reply@shop.example"_s) << none << u"senderImportance"_s << 0.1f;
        QTest::newRow("newsletter domain") << sender(u"anna@newsletter.example"_s) << none << u"senderImportance"_s << 0.1f;
        QTest::newRow("other sender") << ordinary() << none << u"senderImportance"_s << 0.4f;
        QTest::newRow("no-reply history") << sender(u"no-reply@shop.example"_s) << none << u"historicalPattern"_s << 0.3f;
        QTest::newRow("empty in-reply-to")
            << with([](MessageEnvelope &e) { e.inReplyTo = QString(); }) << none << u"threadActivity"_s << 0.6f;
        QTest::newRow("references alone")
            << with([](MessageEnvelope &e) { e.references = {u"<r@x>"_s}; }) << none << u"threadActivity"_s << 0.6f;
        QTest::newRow("no conversation") << ordinary() << none << u"threadActivity"_s << 0.3f;
        QTest::newRow("59 minutes") << aged(59 * 60) << none << u"timeSensitivity"_s << 0.9f;
        QTest::newRow("1 hour") << aged(3600) << none << u"timeSensitivity"_s << 0.7f;
        QTest::newRow("47.9 hours") << aged(qint64(47.9 * 3600)) << none << u"timeSensitivity"_s << 0.3f;
        QTest::newRow("48 hours") << aged(48 * 3600) << none << u"timeSensitivity"_s << 0.1f;
        QTest::newRow("one hour ahead") << aged(-3600) << none << u"timeSensitivity"_s << 0.9f;
        QTest::newRow("owner alone in To") << to({u"Me@Example.com"_s}) << me << u"recipientRelevance"_s << 0.9f;
        QTest::newRow("owner among three")
            << to({u"a@x"_s, owner, u"b@x"_s}) << me << u"recipientRelevance"_s << 0.7f;
        QTest::newRow("owner among four")
            << to({u"a@x"_s, owner, u"b@x"_s, u"c@x"_s}) << me << u"recipientRelevance"_s << 0.5f;
        QTest::newRow("owner in Cc")
            << with([](MessageEnvelope &e) {
                   e.toAddresses = addresses({u"a@x"_s});
                   e.ccAddresses = addresses({owner});
               })
            << me << u"recipientRelevance"_s << 0.3f;
        QTest::newRow("owner in Bcc")
            << with([](MessageEnvelope &e) { e.bccAddresses = addresses({owner}); }) << me << u"recipientRelevance"_s
            << 0.2f;
        QTest::newRow("owner given in capitals")
            << to({owner}) << QStringList{u"Me@Example.com"_s} << u"recipientRelevance"_s << 0.2f;
    }
    void eachFactorRatesItsPartOfTheEnvelope()
    {
        QFETCH(MessageEnvelope, envelope);
        QFETCH(QStringList, owners);
        QFETCH(QString, factor);
        QFETCH(float, value);
        TriageEngine engine(m_clock);
        engine.setOwnerEmails(QSet<QString>(owners.cbegin(), owners.cend()));
        QCOMPARE(::factor(engine.score(envelope).factors, factor), value);
    }

    void scoresRestOnTheMessageAloneUntilProfilesAndOwnersAreSet()
    {
        TriageEngine engine(m_clock);
        const TriageScore top = engine.score(best());
        QVERIFY2(near(top.score, 0.565f), qPrintable(QString::number(top.score)));
        QCOMPARE(toString(top.tier()), u"normal"_s);
        QCOMPARE(top.timestamp, now);
        const TriageScore contract = engine.score(with([](MessageEnvelope &e) {
            e.subject = u"URGENT: contract"_s;
            e.date = now;
        }));
        QVERIFY2(near(contract.score, 0.5f), qPrintable(QString::number(contract.score)));

        // A VIP who is always answered, writing to the owner alone, is urgent.
        const QString vip = best().fromAddress;
        engine.loadProfiles({{vip, SenderProfile{.email = vip, .messageCount = 1, .readCount = 1, .repliedCount = 1,
                                                  .lastInteractionDate = now, .isVIP = true}}});
        engine.setOwnerEmails({owner});
        MessageEnvelope direct = best();
        direct.toAddresses = addresses({owner});
        const TriageScore urgent = engine.score(direct);
        QVERIFY2(near(urgent.score, 0.89f), qPrintable(QString::number(urgent.score)));
        QCOMPARE(toString(urgent.tier()), u"urgent"_s);
    }

    void aBatchScoresTheFirstHundredHighestFirstInAStableOrder()
    {
        TriageEngine engine(m_clock);
        QList<MessageEnvelope> envelopes;
        const QStringList subjects{u"urgent"_s, QString(), u"reminder"_s};
        for (int n = 0; n < 150; ++n) {
            MessageEnvelope e = ordinary();
            e.id = QString::number(n);
            e.subject = subjects.at(n % 3);
            envelopes.append(e);
        }
        const auto scored = awaitTask(engine.scoreBatch(envelopes));
        QCOMPARE(scored.size(), 100);
        for (qsizetype i = 0; i < scored.size(); ++i) {
            const int position = scored[i].first.id.toInt();
            QVERIFY(position < 100);
            QCOMPARE(scored[i].second.score, engine.score(envelopes[position]).score);
            if (i == 0)
                continue;
            const float previous = scored[i - 1].second.score;
            QVERIFY(previous >= scored[i].second.score);
            if (previous == scored[i].second.score)
                QVERIFY(scored[i - 1].first.id.toInt() < position);
        }
        QCOMPARE(scored.first().first.id, u"0"_s);
        QVERIFY(awaitTask(engine.scoreBatch({})).isEmpty());
    }

    void aBatchGivesWayOnceAfterTheFiftyFirstAndLaterEnvelopesSeeChanges()
    {
        TriageEngine engine(m_clock);
        QList<MessageEnvelope> envelopes;
        for (int n = 0; n < 100; ++n) {
            MessageEnvelope e = ordinary();
            e.id = QString::number(n);
            e.toAddresses = addresses({owner});
            envelopes.append(e);
        }
        // The batch runs up to its yield at once; the owner arrives meanwhile.
        orvane::Task<QList<QPair<MessageEnvelope, TriageScore>>> batch = engine.scoreBatch(envelopes);
        engine.setOwnerEmails({owner});
        const auto scored = awaitTask(std::move(batch));
        QCOMPARE(scored.size(), 100);
        for (const auto &[envelope, score] : scored) {
            const bool afterYield = envelope.id.toInt() > 50;
            QCOMPARE(score.factors.recipientRelevance, afterYield ? 0.9f : 0.2f);
        }
    }

    void statisticsKeepRunningMeansAndExactKeys()
    {
        TriageEngine engine(m_clock);
        const QString anna = u"anna@example.com"_s;
        engine.recordRead(anna, 10);
        SenderProfile profile = engine.allProfiles().value(anna);
        QCOMPARE(profile.email, anna);
        QCOMPARE(profile.readCount, 1);
        QCOMPARE(profile.messageCount, 0);
        QCOMPARE(profile.importance(now), 0.3f);
        engine.recordRead(anna, 20);
        QCOMPARE(engine.allProfiles().value(anna).averageReadTimeSeconds, 15.0);
        engine.recordRead(anna, 60);
        QCOMPARE(engine.allProfiles().value(anna).averageReadTimeSeconds, 30.0);

        // Found by scoring whatever the From address's capitals.
        for (int n = 0; n < 3; ++n)
            engine.recordNewMessage(anna);
        engine.recordReply(anna);
        const float annaImportance = engine.allProfiles().value(anna).importance(now);
        QVERIFY(annaImportance > 0.4f);
        const TriageScore fromAnna = engine.score(with([](MessageEnvelope &e) { e.fromAddress = u"Anna@Example.COM"_s; }));
        QCOMPARE(fromAnna.factors.senderImportance, annaImportance);
        QCOMPARE(fromAnna.factors.historicalPattern, annaImportance);

        // Recorded with capitals: kept, never found.
        const QString bob = u"Bob@Example.com"_s;
        for (int n = 0; n < 3; ++n)
            engine.recordNewMessage(bob);
        engine.recordReply(bob);
        QVERIFY(engine.allProfiles().contains(bob));
        for (const QString &from : {bob, bob.toLower()}) {
            const TriageScore score = engine.score(with([&](MessageEnvelope &e) { e.fromAddress = from; }));
            QCOMPARE(score.factors.senderImportance, 0.4f);
        }

        // The VIP bonus waits for the first message.
        const QString carl = u"carl@example.com"_s;
        engine.setVIP(carl, true);
        QCOMPARE(engine.allProfiles().value(carl).importance(now), 0.3f);
        engine.recordNewMessage(carl);
        QVERIFY(near(engine.allProfiles().value(carl).importance(now), 0.15f + 0.15f + 0.1f));

        engine.loadProfiles({});
        QVERIFY(engine.allProfiles().isEmpty());
    }

    void deepAnalysisWeighsTheBodysWording_data()
    {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<std::optional<QString>>("html");
        QTest::addColumn<float>("score");
        QTest::newRow("emergency in the text") << std::optional(u"This is an emergency."_s) << std::optional<QString>()
                                               << 0.62f;
        QTest::newRow("no keyword") << std::optional(u"Lunch?"_s) << std::optional<QString>() << 0.35f;
        QTest::newRow("HTML only, markup read as it is")
            << std::optional<QString>() << std::optional(u"<b>emergency</b>"_s) << 0.62f;
        QTest::newRow("empty text hides the HTML")
            << std::optional(QString()) << std::optional(u"<b>emergency</b>"_s) << 0.35f;
    }
    void deepAnalysisWeighsTheBodysWording()
    {
        QFETCH(std::optional<QString>, text);
        QFETCH(std::optional<QString>, html);
        QFETCH(float, score);
        TriageEngine engine(m_clock);
        MessageEnvelope contract = with([](MessageEnvelope &e) {
            e.subject = u"URGENT: contract"_s;
            e.date = now;
            e.snippet = u"the snippet"_s;
        });
        const TriageScore base = engine.score(contract);
        MessageBody body;
        body.textBody = text;
        body.htmlBody = html;
        const auto analysis = awaitTask(engine.deepAnalysis(contract, body));
        QVERIFY2(near(analysis.score.score, score), qPrintable(QString::number(analysis.score.score)));
        QCOMPARE(analysis.score.factors, base.factors);
        QCOMPARE(toString(analysis.score.tier()), score > 0.6f ? u"important"_s : u"normal"_s);
        // The preview is the plain text when there is one, else the snippet.
        QVERIFY(analysis.reasoning.contains(u"Body Preview:\n"_s + text.value_or(u"the snippet"_s) + u"\n\n"_s));
    }

    void deepAnalysisWithoutABodyKeepsTheScoreAndWritesTheBarePrompt()
    {
        TriageEngine engine(m_clock);
        MessageEnvelope bare;
        bare.fromAddress = u"a@b"_s;
        bare.date = QDateTime(QDate(2024, 5, 1), QTime(11, 30), Qt::OffsetFromUTC, 7200);
        LogRecorder log;
        const auto analysis = awaitTask(engine.deepAnalysis(bare, std::nullopt));
        QCOMPARE(analysis.score.score, engine.score(bare).score);
        QFile golden(QStringLiteral(ORVANE_FIXTURES_DIR "/triage/bare-envelope-prompt.txt"));
        QVERIFY(golden.open(QIODevice::ReadOnly));
        QCOMPARE(analysis.reasoning, QString::fromUtf8(golden.readAll()));
        QCOMPARE(log.countIn(u"com.orvane.app.TriageEngine"_s,
                             u"Deep analysis using enhanced heuristic scoring for <private>"_s),
                 1);
    }

    void thePromptTakesTheFirstFiveHundredCharactersWhileUrgencyReadsThemAll()
    {
        TriageEngine engine(m_clock);
        MessageEnvelope named = ordinary();
        named.fromName = QString();
        named.threadID = u"T1"_s;
        named.hasAttachments = true;
        // 499 letters, then a letter with a combining mark (one character),
        // then more text with an urgent word far past the cut.
        const QString start = QString(499, u'a') + u"e\u0301"_s;
        MessageBody body;
        body.textBody = start + QString(200, u'b') + u" overdue"_s;
        const auto analysis = awaitTask(engine.deepAnalysis(named, body));
        QVERIFY(analysis.reasoning.contains(u"\nFrom:  <colleague@example.com>\n"_s));
        QVERIFY(analysis.reasoning.contains(u"\nHas Attachments: true\nThread: T1\n"_s));
        QVERIFY(analysis.reasoning.contains(u"Body Preview:\n"_s + start + u"\n\n"_s));
        const float base = engine.score(named).score;
        QVERIFY(near(analysis.score.score, 0.7f * base + 0.3f * 0.7f));
    }
};

ORVANE_TEST_CLASS(TriageEngineTests)
#include "TriageEngineTests.moc"

#include "AIClientFixture.h"
#include "AwaitTask.h"
#include "LogRecorder.h"
#include "ProcessEngines.h"
#include "TestRegistry.h"

#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Text/UserPerceivedText.h"
#include "OrvaneDomain/AI/AIAssistant.h"
#include "OrvaneDomain/AI/AIServiceClient.h"

#include <QFile>
#include <QJsonArray>
#include <QTest>
#include <QUuid>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

QString golden(const QString &name)
{
    QFile file(QStringLiteral(ORVANE_FIXTURES_DIR "/assistant/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return u"<missing golden file "_s + name + u'>';
    return QString::fromUtf8(file.readAll());
}

// "ai: <sentence>" for an assistant error, "ok" otherwise.
template<typename T>
QString outcome(orvane::Task<T> task)
{
    try {
        awaitTask(std::move(task));
        return u"ok"_s;
    } catch (const AIServiceError &error) {
        return u"ai: "_s + error.description();
    }
}

} // namespace

// The assistant against the vendors' stand-ins: the prompts byte for byte,
// which vendor each operation reaches, the health-information gate of the
// thread summary, and the processing count.
class AIAssistantTests : public QObject {
    Q_OBJECT

    AIClientFixture m_fixture;
    AIAssistant &assistant() { return processAssistant(); }
    LlmStub &claude() { return m_fixture.stub(AIService::claude); }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
    }
    void init()
    {
        m_fixture.beginTest();
        m_fixture.storeKeys({AIService::claude, AIService::gemini});
    }
    void cleanup()
    {
        QVERIFY(!assistant().isProcessing());
        m_fixture.endTest();
    }

    // The head is fixed; the body is cut by user-perceived characters.
    void summaryPrompt()
    {
        const QString head = golden(u"summary-head.txt"_s);
        QCOMPARE(perceived::count(head), 195);
        QString body;
        for (int i = 0; i < 5000; ++i)
            body += u"e\u0301"_s;
        claude().setReplyText(u"Done.\n\nKey points:\n- one\n\nSentiment: negative"_s);
        const EmailSummary summary = ORV_AWAIT(assistant().summarizeEmail(u"Q3 figures"_s, body));
        QCOMPARE(claude().requestPrompt(), head + u"Q3 figures\n\n"_s + body.left(6000));
        QCOMPARE(summary.summary, u"Done."_s);
        QCOMPARE(summary.keyPoints, QStringList{u"one"_s});
        QVERIFY(summary.sentiment == EmailSentiment::negative);
        QVERIFY(!QUuid::fromString(summary.messageID).isNull());
        QCOMPARE(summary.messageID, summary.messageID.toUpper());
        // Each summary names a message of its own.
        QVERIFY(ORV_AWAIT(assistant().summarizeEmail(u"Q3 figures"_s, body)).messageID != summary.messageID);
    }

    void prompts_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<std::function<orvane::Task<>(AIAssistant &)>>("run");
        const auto drop = [](auto task) -> orvane::Task<> { co_await std::move(task); };
        QString longBody;
        for (int i = 0; i < 150; ++i)
            longBody += u"abcdefghi "_s;
        QTest::newRow("quick replies") << u"quick-replies.txt"_s
                                       << std::function<orvane::Task<>(AIAssistant &)>([=](AIAssistant &a) {
                                              return drop(a.generateQuickReplies(u"Lunch on Friday?"_s, longBody,
                                                                                 u"Anna Berg"_s));
                                          });
        QTest::newRow("compose, no context")
            << u"compose-no-context.txt"_s << std::function<orvane::Task<>(AIAssistant &)>([=](AIAssistant &a) {
                   return drop(a.assistCompose(u"Decline the meeting politely"_s, std::nullopt));
               });
        QTest::newRow("compose, empty context, detailed")
            << u"compose-empty-context-detailed.txt"_s
            << std::function<orvane::Task<>(AIAssistant &)>([=](AIAssistant &a) {
                   return drop(a.assistCompose(u"Ask for the report"_s, QString(), ReplyTone::detailed));
               });
        QList<AIAssistant::InboxEntry> entries;
        for (int i = 1; i <= 25; ++i)
            entries.append({u"Subject %1"_s.arg(i), u"sender%1@example.org"_s.arg(i), u"snippet %1"_s.arg(i)});
        QTest::newRow("inbox question, 25 entries")
            << u"inbox-question.txt"_s << std::function<orvane::Task<>(AIAssistant &)>([=](AIAssistant &a) {
                   return drop(a.chatAboutInbox(u"Who wrote about invoices?"_s, entries));
               });
        QTest::newRow("thread of three")
            << u"thread.txt"_s << std::function<orvane::Task<>(AIAssistant &)>([=](AIAssistant &a) {
                   return drop(a.summarizeThread({{u"Plan"_s, u"anna@example.org"_s, u"Shall we meet?"_s},
                                                  {std::nullopt, u"bob@example.org"_s, u"Yes.\nTuesday."_s},
                                                  {u"Re: Plan"_s, u"anna@example.org"_s, u"Good."_s}}));
               });
        QTest::newRow("empty thread") << u"thread-empty.txt"_s
                                      << std::function<orvane::Task<>(AIAssistant &)>([=](AIAssistant &a) {
                                             return drop(a.summarizeThread({}));
                                         });
        // A Saturday afternoon in the local time zone.
        const QDateTime saturday(QDate(2026, 12, 19), QTime(14, 5));
        QTest::newRow("snooze") << u"snooze.txt"_s
                                << std::function<orvane::Task<>(AIAssistant &)>([=](AIAssistant &a) {
                                       return drop(a.predictSnooze(std::nullopt, u"Can you review this by Monday?"_s,
                                                                   u"lead@example.org"_s, saturday));
                                   });
        QTest::newRow("priority without a snippet")
            << u"priority.txt"_s << std::function<orvane::Task<>(AIAssistant &)>([=](AIAssistant &a) {
                   return drop(a.scorePriority(u"Server down"_s, longBody, u"ops@example.org"_s, std::nullopt));
               });
    }
    void prompts()
    {
        QFETCH(QString, file);
        QFETCH(std::function<orvane::Task<>(AIAssistant &)>, run);
        // The setting names Gemini; every prompt here still goes to Claude.
        UserDefaults::standard().set(u"ai.preferredService"_s, u"gemini"_s);
        ORV_AWAIT(run(assistant()));
        QCOMPARE(claude().requests().size(), 1);
        QCOMPARE(m_fixture.stub(AIService::gemini).requests().size(), 0);
        const QString prompt = claude().requestPrompt();
        if (prompt != golden(file)) {
            QFile dump(QDir::tempPath() + u"/"_s + file);
            if (dump.open(QIODevice::WriteOnly))
                dump.write(prompt.toUtf8());
        }
        QCOMPARE(prompt, golden(file));
    }

    void quickRepliesFromClaude()
    {
        claude().setReplyText(u"Friday works.\n\nYes, lovely!\n\nCan't."_s);
        const QList<AIQuickReply> replies = ORV_AWAIT(assistant().generateQuickReplies(u"Lunch"_s, u"Fri?"_s, u"Anna"_s));
        QCOMPARE(replies.size(), 3);
        QCOMPARE(replies.at(1).text, u"Yes, lovely!"_s);
        QVERIFY(replies.at(2).tone == ReplyTone::concise);
    }

    void providers()
    {
        m_fixture.stub(AIService::gemini).setReplyText(u"Gemini says hi"_s);
        QCOMPARE(ORV_AWAIT(assistant().summarizeEmail(u"s"_s, u"b"_s, AIProvider::gemini)).summary, u"Gemini says hi"_s);
        QCOMPARE(m_fixture.stub(AIService::gemini).requests().size(), 1);
        QCOMPARE(claude().requests().size(), 0);

        // No local model exists: nothing leaves for the on-device choice.
        QCOMPARE(outcome(assistant().summarizeEmail(u"s"_s, u"b"_s, AIProvider::onDevice)),
                 u"ai: AI request failed: On-device model not available"_s);
        QCOMPARE(outcome(assistant().scorePriority(u"s"_s, u"b"_s, u"a@b"_s, std::nullopt, AIProvider::onDevice)),
                 u"ai: AI request failed: On-device model not available"_s);
        for (const AIService service : ai::allServices())
            QCOMPARE(m_fixture.stub(service).requests().size(), service == AIService::gemini ? 1 : 0);
    }

    void failuresClearProcessing()
    {
        KeychainManager::resetFallbackStorageForTesting();
        QCOMPARE(outcome(assistant().summarizeEmail(u"s"_s, u"b"_s)),
                 u"ai: "_s + AIServiceError::noAPIKey(AIService::claude).description());
        QVERIFY(!assistant().isProcessing());
        m_fixture.storeKeys({AIService::claude});
        claude().setMode(u"rate_limited"_s);
        QCOMPARE(outcome(assistant().predictSnooze(std::nullopt, u"b"_s, u"a@b"_s, QDateTime::currentDateTime())),
                 u"ai: Rate limited. Please wait a moment and try again."_s);
        QVERIFY(!assistant().isProcessing());
    }

    // One operation ending leaves the flag up while another is in flight.
    void overlappingOperations()
    {
        claude().setMode(u"hold"_s);
        orvane::Task<EmailSummary> held = assistant().summarizeEmail(u"one"_s, u"b"_s);
        QTRY_COMPARE(claude().requests().size(), 1);
        QVERIFY(assistant().isProcessing());
        QVERIFY(outcome(assistant().summarizeEmail(u"two"_s, u"b"_s, AIProvider::onDevice)).startsWith(u"ai: "_s));
        QVERIFY(assistant().isProcessing());
        ORV_AWAIT(assistant().summarizeEmail(u"three"_s, u"b"_s));
        ORV_AWAIT(std::move(held));
        QVERIFY(!assistant().isProcessing());
    }

    void composeActionHonoursTheSwitch()
    {
        UserDefaults::standard().set(u"orvane.pref.aiEnabled"_s, false);
        QCOMPARE(outcome(assistant().executeAction(ComposeAIAction::summarize, u"text"_s, AIService::claude, std::nullopt)),
                 u"ai: "_s + AIServiceError::aiDisabled().description());
        QCOMPARE(claude().requests().size(), 0);
        UserDefaults::standard().set(u"orvane.pref.aiEnabled"_s, true);
        claude().setReplyText(u"Short."_s);
        QCOMPARE(ORV_AWAIT(assistant().executeAction(ComposeAIAction::summarize, u"text"_s, AIService::claude, std::nullopt)),
                 u"Short."_s);
        QCOMPARE(claude().requestBody(0).value(u"temperature"_s).toDouble(), 0.4);
    }

    void threadGate_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("blocked");
        const QString card = u"Health card: 1234 567 890 AB"_s;
        QTest::newRow("a health card number") << u"Hi,\n"_s + card << true;
        // The block's two header lines come first; pad so the card starts
        // past the 4000th character of the thread text.
        QTest::newRow("the same past the cut") << QString(4000, u'x') + card << false;
    }
    void threadGate()
    {
        QFETCH(QString, body);
        QFETCH(bool, blocked);
        claude().setReplyText(u"Fine."_s);
        LogRecorder log;
        const QString result = outcome(assistant().summarizeThread({{u"Visit"_s, u"clinic@example.org"_s, body}}));
        const QString blockedLine = u"AI summarize blocked: PHIPA scan detected PHI in thread content"_s;
        if (blocked) {
            QVERIFY2(result.startsWith(u"ai: Cannot summarize: email may contain patient information. "_s),
                     qPrintable(result));
            QVERIFY(result.size() > 62);
            QCOMPARE(log.count(blockedLine, QtCriticalMsg), 1);
            QCOMPARE(claude().requests().size(), 0);
        } else {
            QCOMPARE(result, u"ok"_s);
            QCOMPARE(log.count(blockedLine), 0);
            QCOMPARE(claude().requests().size(), 1);
            QVERIFY(!claude().requestPrompt().contains(u"Health card"_s));
        }
    }

    void threadMessageID()
    {
        claude().setReplyText(u"Fine."_s);
        const EmailSummary two = ORV_AWAIT(
            assistant().summarizeThread({{u"a"_s, u"anna@example.org"_s, u"x"_s}, {u"b"_s, u"bob@example.org"_s, u"y"_s}}));
        QCOMPARE(two.messageID, u"anna@example.org"_s);
        const EmailSummary none = ORV_AWAIT(assistant().summarizeThread({}));
        QVERIFY(!QUuid::fromString(none.messageID).isNull());
    }
};

ORVANE_TEST_CLASS(AIAssistantTests)
#include "AIAssistantTests.moc"

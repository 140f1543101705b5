#include "AwaitTask.h"
#include "BridgeHome.h"
#include "TestRegistry.h"

#include "OrvaneIntegration/MCPServer/ClaudeCodeBridge.h"

#include "OrvaneCore/Foundation/DateProvider.h"

#include <QDir>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <memory>

using namespace orvane;
using namespace orvane::test;

namespace {

using Event = ClaudeCodeTriggerEvent;

QStringList triggerFiles(const BridgeHome &home)
{
    return QDir(home.path(".orvane/triggers")).entryList({"*.json"}, QDir::Files | QDir::CaseSensitive, QDir::Name);
}

// A full message: name, two recipients, a copy, a score and attachments.
Message fullMessage()
{
    Message message = sampleMessage();
    message.fromName = QStringLiteral("Ann Lee");
    message.toAddresses = {QStringLiteral("b@x"), QStringLiteral("c@x")};
    message.ccAddresses = {QStringLiteral("d@x")};
    message.date = QDateTime::fromString("2025-03-01T09:15:00Z", Qt::ISODate);
    message.subject = QStringLiteral("Quarterly numbers");
    message.bodyText = QStringLiteral("Line one\nLine two");
    message.snippet = QStringLiteral("Line one");
    message.priorityScore = 0.854f;
    message.hasAttachments = true;
    message.attachmentCount = 2;
    return message;
}

} // namespace

// Which mail fires which event, the prompts and context block built from it,
// and the trigger files it leaves (their names, contents and pruning). No
// `claude` is installed here, so a firing ends with its trigger file.
class ClaudeCodeEvaluationTests : public QObject, protected BridgeFixture {
    Q_OBJECT

private Q_SLOTS:
    void init() { startTest(); }
    void cleanup() { endTest(); }

    void eventsMatchTheirMail_data()
    {
        QTest::addColumn<int>("event");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QVariant>("score"); // invalid: no score
        QTest::addColumn<bool>("isRead");
        QTest::addColumn<bool>("hasAttachments");
        QTest::addColumn<bool>("matches");
        const QVariant none;
        QTest::newRow("score 0.8, plain subject") << int(Event::urgentEmail) << "Lunch" << "" << "a@x" << QVariant(0.8f) << false << false << true;
        QTest::newRow("score 0.79, URGENT subject") << int(Event::urgentEmail) << "URGENT: call me" << "" << "a@x" << QVariant(0.79f) << false << false << true;
        QTest::newRow("score 0.79, plain subject") << int(Event::urgentEmail) << "Lunch" << "urgent" << "a@x" << QVariant(0.79f) << false << false << false;
        QTest::newRow("invoice in the body") << int(Event::invoiceDetected) << "Hello" << "Your Invoice #12" << "a@x" << none << false << false << true;
        QTest::newRow("any attachment") << int(Event::invoiceDetected) << "Hello" << "" << "a@x" << none << false << true << true;
        QTest::newRow("no invoice word") << int(Event::invoiceDetected) << "Hello" << "hi" << "a@x" << none << false << false << false;
        QTest::newRow("security word in the subject") << int(Event::securityAlert) << "Suspicious sign-in" << "" << "a@x" << none << false << false << true;
        QTest::newRow("security word only in the body") << int(Event::securityAlert) << "Hello" << "security alert: breach" << "a@x" << none << false << false << false;
        QTest::newRow("meeting in the body") << int(Event::appointmentRequest) << "Hi" << "Can we have a Meeting?" << "a@x" << none << false << false << true;
        QTest::newRow("unread without a score") << int(Event::highPriorityUnread) << "Hi" << "" << "a@x" << none << false << false << false;
        QTest::newRow("unread at 0.7") << int(Event::highPriorityUnread) << "Hi" << "" << "a@x" << QVariant(0.7f) << false << false << true;
        QTest::newRow("read at 0.95") << int(Event::highPriorityUnread) << "Hi" << "" << "a@x" << QVariant(0.95f) << true << false << false;
        QTest::newRow("DIGEST in the address") << int(Event::bulkNewsletterArrival) << "Hi" << "" << "DIGEST@x" << none << false << false << true;
        QTest::newRow("newsletter only in the name") << int(Event::bulkNewsletterArrival) << "Newsletter" << "newsletter" << "ann@x" << none << false << false << false;
    }

    void eventsMatchTheirMail()
    {
        QFETCH(int, event);
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QFETCH(QString, from);
        QFETCH(QVariant, score);
        QFETCH(bool, isRead);
        QFETCH(bool, hasAttachments);
        QFETCH(bool, matches);
        Message message = sampleMessage();
        message.subject = subject;
        message.bodyText = body;
        message.fromAddress = from;
        message.fromName = QStringLiteral("The Newsletter Team");
        if (score.isValid())
            message.priorityScore = score.toFloat();
        message.isRead = isRead;
        message.hasAttachments = hasAttachments;
        QCOMPARE(ClaudeCodeBridge::matchesEvent(Event(event), message), matches);
    }

    void customPromptsFillTheirPlaceholders_data()
    {
        QTest::addColumn<QString>("templateText");
        QTest::addColumn<QVariant>("subject"); // invalid: none
        QTest::addColumn<QVariant>("body");
        QTest::addColumn<QVariant>("snippet");
        QTest::addColumn<QString>("expected");
        const QVariant none;
        QTest::newRow("subject twice") << "{{subject}} / {{subject}}" << QVariant("S") << none << none << "S / S";
        QTest::newRow("no subject") << "[{{subject}}]" << none << none << none << "[(no subject)]";
        QTest::newRow("an id inside the subject")
            << "{{subject}}" << QVariant("see {{id}}") << none << none << "see M-1";
        QTest::newRow("every placeholder") << "{{from}} {{body}} {{id}} {{account}}" << QVariant("S") << QVariant("B")
                                           << QVariant("N") << "a@x B M-1 ACC-1";
        QTest::newRow("snippet for a missing body") << "<{{body}}>" << QVariant("S") << none << QVariant("N") << "<N>";
        QTest::newRow("neither body nor snippet") << "<{{body}}>" << QVariant("S") << none << none << "<>";
        QTest::newRow("no placeholders") << "Just do it" << QVariant("S") << QVariant("B") << none << "Just do it";
    }

    void customPromptsFillTheirPlaceholders()
    {
        QFETCH(QString, templateText);
        QFETCH(QVariant, subject);
        QFETCH(QVariant, body);
        QFETCH(QVariant, snippet);
        QFETCH(QString, expected);
        Message message = sampleMessage(QStringLiteral("M-1"));
        const auto optional = [](const QVariant &value) {
            return value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt;
        };
        message.subject = optional(subject);
        message.bodyText = optional(body);
        message.snippet = optional(snippet);
        const ClaudeCodeTriggerRule rule{.event = Event::urgentEmail, .prompt = templateText};
        QCOMPARE(ClaudeCodeBridge::buildPrompt(rule, message), expected);
    }

    void theContextBlockDescribesTheMessage()
    {
        QCOMPARE(ClaudeCodeBridge::formatEmailContext(fullMessage()),
                 QStringLiteral("--- Email Context ---\n"
                                "ID: 4F2A9C1E-0000-4000-8000-000000000001\n"
                                "From: Ann Lee <a@x>\n"
                                "To: b@x, c@x\n"
                                "CC: d@x\n"
                                "Date: 2025-03-01T09:15:00.000Z\n"
                                "Subject: Quarterly numbers\n"
                                "Priority Score: 0.85\n"
                                "Attachments: 2\n"
                                "---\n"
                                "Line one\nLine two\n"
                                "--- End Email Context ---"));

        Message bare = sampleMessage(QStringLiteral("M-1"));
        bare.fromName = QString();
        bare.subject = std::nullopt;
        bare.date = QDateTime::fromString("2025-03-01T09:15:00.123Z", Qt::ISODateWithMs);
        QCOMPARE(ClaudeCodeBridge::formatEmailContext(bare),
                 QStringLiteral("--- Email Context ---\nID: M-1\nFrom:  <a@x>\nTo: \nDate: 2025-03-01T09:15:00.123Z\n"
                                "Subject: (no subject)\n---\n(no body content)\n--- End Email Context ---"));

        const QString prompt = ClaudeCodeBridge::buildPrompt({.event = Event::urgentEmail}, bare);
        QCOMPARE(prompt, QStringLiteral("An urgent email has arrived in Orvane. Please analyze and suggest a response "
                                        "priority and draft reply if appropriate.\n\n")
                             + ClaudeCodeBridge::formatEmailContext(bare));
        QVERIFY(prompt.endsWith("--- End Email Context ---"));
    }

    void aFiringLeavesItsTriggerFile()
    {
        ClaudeCodeBridge bridge;
        bridge.initialize();
        Message message = fullMessage();
        message.id = QStringLiteral("AB12C");
        message.subject = QStringLiteral("URGENT: numbers");
        message.hasAttachments = false;
        ORV_AWAIT(bridge.evaluateMessage(message));

        const QStringList files = triggerFiles(*m_home);
        QCOMPARE(files.size(), 1);
        static const QRegularExpression name(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d-\\d{3}Z_urgent_email_AB12C\\.json$"));
        QVERIFY2(name.match(files.first()).hasMatch(), qPrintable(files.first()));
        QCOMPARE(m_home->mode(".orvane/triggers/" + files.first()), ownerOnlyFile);
        QCOMPARE(m_log->count("Trigger rule matched: urgent_email for message AB12C", QtInfoMsg), 1);
        QCOMPARE(m_log->count("Wrote trigger file: " + files.first(), QtInfoMsg), 1);
        QCOMPARE(m_log->count("Claude CLI not found in PATH — trigger file written for hook-based invocation",
                              QtInfoMsg),
                 1);

        const TriggerFileContent content = claudecode::decodeTriggerFile(m_home->read(".orvane/triggers/" + files.first()));
        QCOMPARE(content.event, QStringLiteral("urgent_email"));
        QCOMPARE(content.timestamp.left(19).replace(':', '-'), files.first().left(19));
        QCOMPARE(content.context, (TriggerContext{"AB12C", "ACC-1", "URGENT: numbers", "a@x", "Line one", "0.85",
                                                  ClaudeCodeBridge::buildPrompt({.event = Event::urgentEmail}, message)}));
        QCOMPARE(bridge.lastError(), std::nullopt);
    }

    void rulesFireOnlyForTheirAccountAndWhenEnabled()
    {
        ClaudeCodeBridge bridge;
        bridge.initialize();
        for (const ClaudeCodeTriggerRule &rule : bridge.listRules())
            bridge.removeRule(rule.id);
        bridge.addRule({.event = Event::bulkNewsletterArrival, .prompt = "lower", .accountFilter = "acc-1"});
        bridge.addRule({.event = Event::bulkNewsletterArrival, .isEnabled = false, .prompt = "off"});
        Message message = sampleMessage();
        message.fromAddress = QStringLiteral("noreply@x");
        ORV_AWAIT(bridge.evaluateMessage(message));
        QCOMPARE(triggerFiles(*m_home), QStringList());
        QVERIFY(!m_log->contains("Trigger rule matched"));

        bridge.addRule({.event = Event::bulkNewsletterArrival, .prompt = "exact", .accountFilter = "ACC-1"});
        ORV_AWAIT(bridge.evaluateMessage(message));
        const QStringList files = triggerFiles(*m_home);
        QCOMPARE(files.size(), 1);
        QCOMPARE(claudecode::decodeTriggerFile(m_home->read(".orvane/triggers/" + files.first())).context.prompt,
                 QStringLiteral("exact"));
    }

    void rulesOfOneEventFiringAtOnceKeepEveryFile()
    {
        // Rules of one event firing for one message are written well within
        // a millisecond of each other; the clock is held still so that they
        // always are.
        const FixedDateProvider still(QStringLiteral("2025-03-01T09:15:00Z"));
        RecordClock::setProvider(&still);
        const auto release = qScopeGuard([] { RecordClock::setProvider(nullptr); });
        ClaudeCodeBridge bridge;
        bridge.initialize();
        for (const ClaudeCodeTriggerRule &rule : bridge.listRules())
            bridge.removeRule(rule.id);
        for (const char *prompt : {"draft a reply", "tell the team", "file it"})
            bridge.addRule({.event = Event::urgentEmail, .prompt = QString::fromLatin1(prompt)});
        Message message = sampleMessage();
        message.subject = QStringLiteral("Urgent");
        ORV_AWAIT(bridge.evaluateMessage(message));

        const QString first = QStringLiteral("2025-03-01T09-15-00-000Z_urgent_email_4F2A9C1E");
        QCOMPARE(triggerFiles(*m_home), (QStringList{first + ".json", first + "_2.json", first + "_3.json"}));
        QStringList prompts;
        for (const QString &file : triggerFiles(*m_home))
            prompts.append(claudecode::decodeTriggerFile(m_home->read(".orvane/triggers/" + file)).context.prompt);
        prompts.sort();
        QCOMPARE(prompts, (QStringList{"draft a reply", "file it", "tell the team"}));
        QCOMPARE(bridge.lastError(), std::nullopt);
    }

    void theHundredNewestTriggerFilesStay()
    {
        ClaudeCodeBridge bridge;
        bridge.initialize();
        for (int i = 0; i < 100; ++i)
            m_home->write(QStringLiteral(".orvane/triggers/2000-01-01T00-00-00-%1Z_urgent_email_OLD.json").arg(i, 3, 10, QLatin1Char('0')), "{}");
        m_home->write(".orvane/triggers/x.JSON", "{}");
        m_home->write(".orvane/triggers/.hidden.json", "{}");
        m_home->write(".orvane/triggers/notes.txt", "");

        ORV_AWAIT(bridge.evaluateMessage(fullMessage()));
        // Urgent (0.85) and invoice (attachments) both fire: two new files,
        // two pruned.
        const QStringList files = triggerFiles(*m_home);
        QCOMPARE(files.size(), 100);
        QCOMPARE(files.filter(QStringLiteral("_OLD.json")).size(), 98);
        QCOMPARE(m_log->count("Cleaned up 1 old trigger file(s)", QtInfoMsg), 2);
        for (const char *kept : {"x.JSON", ".hidden.json", "notes.txt"})
            QVERIFY2(QFileInfo::exists(m_home->path(QStringLiteral(".orvane/triggers/") + kept)), kept);
    }

    void aMessageIdCannotLeadTheFileOutOfItsFolder()
    {
        ClaudeCodeBridge bridge;
        bridge.initialize();
        Message message = sampleMessage(QStringLiteral("../../x/y"));
        message.subject = QStringLiteral("urgent");
        ORV_AWAIT(bridge.evaluateMessage(message));
        const QStringList files = triggerFiles(*m_home);
        QCOMPARE(files.size(), 1);
        QVERIFY2(files.first().endsWith("_urgent_email_.._.._x_.json"), qPrintable(files.first()));
        QCOMPARE(QDir(m_home->path(".orvane")).entryList(QDir::Files), QStringList{"trigger_rules.json"});
    }

    void withoutItsFolderATriggerFileFails()
    {
        ClaudeCodeBridge bridge;
        bridge.addRule({.event = Event::securityAlert});
        Message message = sampleMessage();
        message.subject = QStringLiteral("Password reset");
        ORV_AWAIT(bridge.evaluateMessage(message));
        QVERIFY(bridge.lastError().has_value());
        QCOMPARE(m_log->count("Failed to write trigger file: " + *bridge.lastError(), QtCriticalMsg), 1);
        QCOMPARE(m_log->count("Trigger file cleanup failed: ", QtCriticalMsg), 1);
        QVERIFY(!QFileInfo::exists(m_home->path(".orvane/triggers")));
    }
};

ORVANE_TEST_CLASS(ClaudeCodeEvaluationTests)
#include "ClaudeCodeEvaluationTests.moc"

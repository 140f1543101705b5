#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneUI/MessageDetail/MessageExport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTimeZone>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

// Python's reading of a message: its headers in order, the content types of
// its parts depth first, the decoded leaf bodies, and its defects.
const char *pythonReader = R"(
import email, email.policy, json, sys
with open(sys.argv[1], 'rb') as f:
    msg = email.message_from_binary_file(f, policy=email.policy.default)
parts = list(msg.walk())
print(json.dumps({
    'headers': [k for k in msg.keys()],
    'subject': str(msg['Subject']),
    'from': str(msg['From']),
    'types': [p.get_content_type() for p in parts],
    'bodies': [p.get_content() for p in parts if not p.is_multipart()],
    'defects': sum(len(p.defects) for p in parts),
}))
)";

QJsonObject pythonRead(const QByteArray &eml)
{
    QTemporaryFile file;
    if (!file.open())
        return {};
    file.write(eml);
    file.flush();
    QProcess python;
    python.start(u"python3"_s, {u"-c"_s, QString::fromUtf8(pythonReader), file.fileName()});
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return {{u"error"_s, QString::fromUtf8(python.readAllStandardError())}};
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

Message record(const QString &subject, std::optional<QString> text, std::optional<QString> html)
{
    Message m;
    m.fromAddress = u"ann@example.org"_s;
    m.fromName = u"Ann Lee"_s;
    m.toAddresses = {u"bob@example.org"_s};
    m.subject = subject;
    m.date = QDateTime(QDate(2024, 3, 5), QTime(13, 7, 9), QTimeZone::utc());
    m.messageIDRfc5322 = u"<"_s + QString::number(qHash(subject)) + u"@example.org>"_s;
    m.bodyText = std::move(text);
    m.bodyHTML = std::move(html);
    return m;
}

} // namespace

class MessageExportDovecotTests : public QObject {
    Q_OBJECT

    test::DovecotServer m_dovecot;

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_dovecot.start(&error), qPrintable(error));
    }

    void pythonAndDovecotReadTheSameStructure()
    {
        struct Case {
            Message message;
            QStringList pythonTypes;
            // How doveadm's body structure (without its outer parentheses)
            // begins.
            QString dovecotStructure;
            QStringList bodies;
        };
        const QList<Case> cases{
            {record(u"both"_s, u"plain"_s, u"<b>rich</b>"_s),
             {u"multipart/alternative"_s, u"text/plain"_s, u"text/html"_s},
             u"(\"text\" \"plain\" (\"charset\" \"UTF-8\")"_s,
             {u"plain"_s, u"<b>rich</b>"_s}},
            {record(u"html only"_s, std::nullopt, u"<p>h</p>"_s),
             {u"multipart/alternative"_s, u"text/html"_s},
             u"(\"text\" \"html\" (\"charset\" \"UTF-8\")"_s,
             {u"<p>h</p>"_s}},
            {record(u"plain"_s, u"just text"_s, std::nullopt),
             {u"text/plain"_s},
             u"\"text\" \"plain\" (\"charset\" \"UTF-8\")"_s,
             {u"just text"_s}},
            // A stored line break stays inside the one Subject line.
            {record(u"one\r\nBcc: evil@example.org"_s, u"x"_s, std::nullopt),
             {u"text/plain"_s},
             u"\"text\" \"plain\" (\"charset\" \"UTF-8\")"_s,
             {u"x"_s}},
        };
        for (const Case &c : cases) {
            const QByteArray eml = MessageExport::emlText(c.message).toUtf8();
            const QJsonObject python = pythonRead(eml);
            QVERIFY2(!python.contains(u"error"_s), qPrintable(python.value(u"error"_s).toString()));
            QCOMPARE(python.value(u"defects"_s).toInt(), 0);
            QStringList types;
            for (const QJsonValue &type : python.value(u"types"_s).toArray())
                types.append(type.toString());
            QCOMPARE(types, c.pythonTypes);
            QStringList bodies;
            for (const QJsonValue &body : python.value(u"bodies"_s).toArray())
                bodies.append(body.toString());
            QCOMPARE(bodies, c.bodies);
            QStringList headers;
            for (const QJsonValue &header : python.value(u"headers"_s).toArray())
                headers.append(header.toString());
            QCOMPARE(headers.mid(0, 6), (QStringList{u"From"_s, u"To"_s, u"Subject"_s, u"Date"_s, u"Message-ID"_s,
                                                     u"MIME-Version"_s}));
            QVERIFY(!headers.contains(u"Bcc"_s));
            QCOMPARE(python.value(u"from"_s).toString(), u"Ann Lee <ann@example.org>"_s);

            QCOMPARE(m_dovecot.doveadm({u"save"_s, u"-u"_s, u"alice"_s, u"-m"_s, u"INBOX"_s}, eml), 0);
            QByteArray output;
            QCOMPARE(m_dovecot.doveadm({u"fetch"_s, u"-u"_s, u"alice"_s, u"imap.bodystructure"_s, u"mailbox"_s,
                                        u"INBOX"_s, u"header"_s, u"Message-ID"_s, *c.message.messageIDRfc5322},
                                       {}, &output),
                     0);
            const QString structure = QString::fromUtf8(output).section(u"imap.bodystructure: "_s, 1).trimmed();
            QCOMPARE(structure.left(c.dovecotStructure.size()).toLower(), c.dovecotStructure.toLower());
            // The parts Dovecot counts are the ones Python found, in order.
            QStringList dovecotTypes;
            static const QRegularExpression leaf(u"\\(\"text\" \"(plain|html)\""_s,
                                                 QRegularExpression::CaseInsensitiveOption);
            for (const auto &match : leaf.globalMatch(u"("_s + structure))
                dovecotTypes.append(u"text/"_s + match.captured(1).toLower());
            if (structure.contains(u"\"alternative\""_s, Qt::CaseInsensitive))
                dovecotTypes.prepend(u"multipart/alternative"_s);
            QCOMPARE(dovecotTypes, c.pythonTypes);
        }
    }
};

ORVANE_TEST_CLASS(MessageExportDovecotTests)
#include "MessageExportDovecotTests.moc"

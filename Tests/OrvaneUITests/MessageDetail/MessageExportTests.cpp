#include "TestRegistry.h"

#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneUI/MessageDetail/MessageExport.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <functional>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

Message base()
{
    Message m;
    m.id = u"m1"_s;
    m.fromAddress = u"a@x"_s;
    m.fromName = u"Ann"_s;
    m.toAddresses = {u"b@x"_s};
    m.subject = u"Hi"_s;
    m.date = QDateTime(QDate(2024, 3, 5), QTime(13, 7, 9), QTimeZone::utc());
    return m;
}

const QString headers = u"From: Ann <a@x>\r\nTo: b@x\r\nSubject: Hi\r\nDate: Tue, 05 Mar 2024 13:07:09 +0000\r\n"
                        "MIME-Version: 1.0\r\n"_s;
const QString multipart = u"Content-Type: multipart/alternative; boundary=\"boundary-B\"\r\n\r\n"_s;
const QString textPart = u"--boundary-B\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n"_s;
const QString htmlPart = u"--boundary-B\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n"_s;
const QString closing = u"--boundary-B--\r\n"_s;
const QString plain = u"Content-Type: text/plain; charset=UTF-8\r\n\r\n"_s;

} // namespace

class MessageExportTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void emlText()
    {
        struct Case {
            const char *name;
            std::function<void(Message &)> change;
            QString expected;
        };
        const QList<Case> cases{
            {"text and HTML",
             [](Message &m) {
                 m.bodyText = u"plain\nline"_s;
                 m.bodyHTML = u"<b>rich</b>"_s;
             },
             headers + multipart + textPart + u"plain\nline\r\n"_s + htmlPart + u"<b>rich</b>\r\n"_s + closing},
            {"HTML without text", [](Message &m) { m.bodyHTML = u"<b>rich</b>"_s; },
             headers + multipart + htmlPart + u"<b>rich</b>\r\n"_s + closing},
            {"empty text present",
             [](Message &m) {
                 m.bodyText = u""_s;
                 m.bodyHTML = u"<i>h</i>"_s;
             },
             headers + multipart + textPart + u"\r\n"_s + htmlPart + u"<i>h</i>\r\n"_s + closing},
            {"empty HTML takes the text",
             [](Message &m) {
                 m.bodyHTML = u""_s;
                 m.bodyText = u"t"_s;
                 m.snippet = u"s"_s;
             },
             headers + plain + u"t"_s},
            {"no text takes the snippet", [](Message &m) { m.snippet = u"s"_s; }, headers + plain + u"s"_s},
            {"nothing at all", [](Message &) {}, headers + plain},
            {"no name, no To, a Cc and a Message-ID",
             [](Message &m) {
                 m.fromName.reset();
                 m.toAddresses.clear();
                 m.ccAddresses = {u"c@x"_s, u"d@x"_s};
                 m.messageIDRfc5322 = u"<id@x>"_s;
                 m.subject.reset();
             },
             u"From:  <a@x>\r\nTo: \r\nCc: c@x, d@x\r\nSubject: \r\nDate: Tue, 05 Mar 2024 13:07:09 +0000\r\n"
             "Message-ID: <id@x>\r\nMIME-Version: 1.0\r\n"_s
                 + plain},
            // Stored values cannot add header lines or break the address.
            {"line breaks in header values",
             [](Message &m) {
                 m.subject = u"Hi\r\nBcc: evil@x"_s;
                 m.fromName = u"Ann\nX: y"_s;
                 m.toAddresses = {u"b@x\r\n"_s};
             },
             u"From: \"Ann X: y\" <a@x>\r\nTo: b@x  \r\nSubject: Hi  Bcc: evil@x\r\n"
             "Date: Tue, 05 Mar 2024 13:07:09 +0000\r\nMIME-Version: 1.0\r\n"_s
                 + plain},
            {"specials in the name", [](Message &m) { m.fromName = u"Lee, Ann \"A\" \\ B"_s; },
             u"From: \"Lee, Ann \\\"A\\\" \\\\ B\" <a@x>\r\n"_s + headers.mid(headers.indexOf(u"To:"_s)) + plain},
        };
        for (const Case &c : cases) {
            Message m = base();
            c.change(m);
            QCOMPARE_EQ(MessageExport::emlText(m, QTimeZone::utc(), u"boundary-B"_s), c.expected);
        }
    }

    void boundaryIsAFreshUpperCaseUuid()
    {
        Message m = base();
        m.bodyHTML = u"<p>x</p>"_s;
        static const QRegularExpression pattern(
            u"boundary=\"(boundary-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})\"\r\n"_s);
        const auto first = pattern.match(MessageExport::emlText(m));
        const auto second = pattern.match(MessageExport::emlText(m));
        QVERIFY(first.hasMatch() && second.hasMatch());
        QVERIFY(first.captured(1) != second.captured(1));
    }

    void dateIsEnglishWithANumericOffset()
    {
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QDateTime date(QDate(2024, 3, 5), QTime(13, 7, 9), QTimeZone::utc());
        const QList<std::pair<QByteArray, QString>> zones{
            {"Europe/Berlin", u"Tue, 05 Mar 2024 14:07:09 +0100"_s},
            {"Asia/Kolkata", u"Tue, 05 Mar 2024 18:37:09 +0530"_s},
            {"America/St_Johns", u"Tue, 05 Mar 2024 09:37:09 -0330"_s},
        };
        for (const auto &[zone, expected] : zones)
            QCOMPARE(MessageExport::rfc5322Date(date, QTimeZone(zone)), expected);

        Message m = base();
        static const QRegularExpression line(
            u"^Date: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\\r$"_s,
            QRegularExpression::MultilineOption);
        QVERIFY(line.match(MessageExport::emlText(m)).hasMatch());
        QLocale::setDefault(before);
    }

    void proposedFileName()
    {
        const QString sixty(60, u'x');
        const QString accent = QString(59, u'x') + u"e\u0301"_s;
        const QList<std::tuple<std::optional<QString>, QString, QString>> cases{
            {u"Re: a/b"_s, u".eml"_s, u"Re- a-b.eml"_s},
            {std::nullopt, u".eml"_s, u"email.eml"_s},
            {u""_s, u".eml"_s, u".eml"_s},
            {QString(70, u'x'), u".eml"_s, sixty + u".eml"_s},
            {u"a\r\nb\tc"_s, u".eml"_s, u"abc.eml"_s},
            {accent + u"z"_s, u".eml"_s, accent + u".eml"_s}, // the accent stays with its letter
            {u"../x/y"_s, u".html"_s, u"..-x-y.html"_s},
        };
        for (const auto &[subject, extension, expected] : cases)
            QCOMPARE(MessageExport::proposedFileName(subject, extension), expected);
    }

    // Sixty characters of a script written with several code points each
    // are longer than a file name may be: the proposal must still be a name
    // the export can be saved under.
    void proposedNamesCanBeSaved()
    {
        QString devanagari;
        for (int i = 0; i < 70; ++i)
            devanagari += u"\u0915\u094D\u0937\u093F"_s; // one conjunct with its vowel sign
        QTemporaryDir folder;
        for (const QString &extension : {u".eml"_s, u".html"_s}) {
            const QString name = MessageExport::proposedFileName(devanagari, extension);
            QVERIFY(name.endsWith(extension));
            QVERIFY(devanagari.startsWith(name.chopped(extension.size())));
            QVERIFY_THROWS_NO_EXCEPTION(AppPaths::writeFileAtomically(folder.filePath(name), "m"));
        }
    }
};

ORVANE_TEST_CLASS(MessageExportTests)
#include "MessageExportTests.moc"

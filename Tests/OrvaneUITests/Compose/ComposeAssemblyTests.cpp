/*
 * Checks the functions that turn the compose window's state into an outgoing message, without
 * opening a window. Most tests are tables of input and exact expected output, so a changed space
 * or line break in the HTML counts as a failure. OutgoingAssembly::build is the centre: it takes
 * an OutgoingInput and the user's settings and returns a draft, or nothing if the sender's account
 * is unknown. Markdown conversion, link rewriting, signature insertion and send times are also
 * tested by themselves. Settings are written to the shared UserDefaults before the call that reads
 * them.
 */
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneUI/Compose/MarkdownMail.h"
#include "OrvaneUI/Compose/OutgoingAssembly.h"
#include "OrvaneUI/Compose/SendTimes.h"
#include "OrvaneUI/Signatures/SignatureImageHelper.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;
using namespace orvane::ui;
using namespace Qt::StringLiterals;

namespace {

Account account(const QString &id, const QString &email, const QString &name)
{
    // Fields not set here keep their defaults, as the tests need just the ID, the address and the
    // name.
    Account a;
    a.id = id;
    a.email = email;
    a.displayName = name;
    return a;
}

// A small input from which build() succeeds; tests change single fields of a copy. The selected
// account ID must match one in accounts, and no signature is selected, so the text body stays
// "Body".
OutgoingInput basicInput()
{
    OutgoingInput input;
    input.accounts = {account(u"acct"_s, u"me@example.org"_s, u"Me"_s)};
    input.selectedAccountID = u"acct"_s;
    // The middle value is the display name; the values around it both hold the address.
    input.to = {{u"ann@example.com"_s, u"Ann"_s, u"ann@example.com"_s}};
    input.subject = u"Hello"_s;
    input.bodyPlainText = u"Body"_s;
    input.bodyHTML = u"<html><body><p>Body</p></body></html>"_s;
    return input;
}

// Captures the ID, 36 upper-case hexadecimal digits and hyphens as in a UUID without braces, and
// then the encoded target up to the closing quote. It is case-sensitive and allows no space around
// the equals sign, so it also pins the form in which links are written.
const QRegularExpression trackLink(uR"re(href="orvane://track\?id=([0-9A-F-]{36})&url=([^"]*)")re"_s);

} // namespace

// The outgoing message made of the window's state: Markdown, signatures,
// tracking links, headers and the schedule presets.
class ComposeAssemblyTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;

private Q_SLOTS:
    // Qt Test calls init and cleanup around every data row too. The tests leave their settings in
    // UserDefaults, so each row counts on a new environment to start without those of the row
    // before.
    void init() { m_env = std::make_unique<test::TestEnvironment>(); }
    // Released here because the assignment in init builds the new environment before it destroys
    // an old one, and the two would overlap.
    void cleanup() { m_env.reset(); }

    void markdown_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("html");
        // Each source line becomes its own block, joined by a line break. The ampersand is escaped
        // in the text and in the link's address alike.
        QTest::newRow("the three lines") << u"# Hi\n- a & b\n**x** [l](https://e.com?a=1&b=2)"_s
                                         << u"<html><body><h1>Hi</h1>\n<p>&bull; a &amp; b</p>\n<p><strong>x</strong> "
                                            "<a href=\"https://e.com?a=1&amp;b=2\">l</a></p></body></html>"_s;
        // Four hashes, or a hash without a space after it, make no heading, and the line stays a
        // paragraph with its hashes.
        QTest::newRow("h3, not h4, no space") << u"### T\n#### F\n#N"_s
                                              << u"<html><body><h3>T</h3>\n<p>#### F</p>\n<p>#N</p></body></html>"_s;
        // Three spaces before the bullet are dropped, and a line of nothing but spaces counts as
        // blank and becomes a br.
        QTest::newRow("indented bullet, blank line") << u"   * item\n   \nend"_s
                                                     << u"<html><body><p>&bull; item</p>\n<br>\n<p>end</p></body></html>"_s;
        QTest::newRow("typed markup stays text") << u"<b>\"q\"</b>"_s
                                                 << u"<html><body><p>&lt;b&gt;&quot;q&quot;&lt;/b&gt;</p></body></html>"_s;
        QTest::newRow("strong inside em") << u"***w*** *e*"_s
                                          << u"<html><body><p><em><strong>w</strong></em> <em>e</em></p></body></html>"_s;
        // The target stops at the first closing parenthesis, so the rest, "z)", is left as text
        // after the link.
        QTest::newRow("link target ends at first paren") << u"[a](http://x/y)z)"_s
                                                         << u"<html><body><p><a href=\"http://x/y\">a</a>z)</p></body></html>"_s;
        // The carriage return and the line feed each end a line, so "a\r\nb" is read as "a", an
        // empty line and "b".
        QTest::newRow("CRLF gives an extra line") << u"a\r\nb"_s
                                                  << u"<html><body><p>a</p>\n<br>\n<p>b</p></body></html>"_s;
    }
    void markdown()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, html);
        QCOMPARE(MarkdownMail::toHTML(markdown), html);
    }

    // Links become tracking links only with the user's toggle and the
    // message's switch both on, and the target is the address the reader
    // would have opened (its "&amp;" read as "&").
    void trackingLinks_data()
    {
        QTest::addColumn<bool>("toggle");
        QTest::addColumn<bool>("messageSwitch");
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("targets"); // encoded; empty: nothing rewritten
        const QString twoParams = u"<a href=\"https://e.com/p?a=1&amp;b=2\">x</a>"_s;
        // The "&amp;" is first read as "&", giving a=1&b=2, and then "=" becomes %3D and "&"
        // becomes %26. Without the encoding, b=2 would read as a parameter of the tracking link
        // itself.
        QTest::newRow("both on") << true << true << twoParams << QStringList{u"https://e.com/p?a%3D1%26b%3D2"_s};
        QTest::newRow("toggle off") << false << true << twoParams << QStringList{};
        QTest::newRow("message switch off") << true << false << twoParams << QStringList{};
        // Tag and attribute names match in either case and with spaces around the equals sign. The
        // same address twice must give two links with different IDs.
        QTest::newRow("capitals and spaces, twice")
            << true << true << u"<A HREF = \"http://a.org/\">1</A><a href=\"http://a.org/\">2</a>"_s
            << QStringList{u"http://a.org/"_s, u"http://a.org/"_s};
        // A mailto address and an href in single quotes are left as they are; the other rows show
        // double-quoted http and https addresses being rewritten.
        QTest::newRow("mailto and single quotes untouched")
            << true << true << u"<a href=\"mailto:x@y\">m</a><a href='https://s.org'>s</a>"_s << QStringList{};
        // A million links: each one rewritten in place once moved all the
        // text after it.
        QTest::newRow("a million links") << true << true << u"<a href=\"http://a\">"_s.repeated(1'000'000)
                                         << QStringList(1'000'000, u"http://a"_s);
    }
    void trackingLinks()
    {
        QFETCH(bool, toggle);
        QFETCH(bool, messageSwitch);
        QFETCH(QString, html);
        QFETCH(QStringList, targets);
        UserDefaults::standard().set(u"orvane.feature.link_tracking"_s, toggle);
        const QString out = OutgoingAssembly::rewriteTrackingLinks(html, messageSwitch).value();
        QStringList found;
        QSet<QString> ids;
        // The targets are collected in the order of the text, repeats included, while the IDs go
        // into a set that drops repeats.
        for (auto it = trackLink.globalMatch(out); it.hasNext();) {
            const auto match = it.next();
            ids.insert(match.captured(1));
            found.append(match.captured(2));
        }
        QCOMPARE(found, targets);
        // Equal sizes mean that no two links share an ID, even among the million.
        QCOMPARE(ids.size(), targets.size());
        // An empty list of matches would also fit damaged HTML, so rows without targets must
        // return the input unchanged.
        if (targets.isEmpty())
            QCOMPARE(out, html);
    }

    void signatures_data()
    {
        // Each row lists the settings to store, whether Markdown mode is on, and the two bodies
        // expected with the signature in place.
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<bool>("markdown");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        // A text signature ends the HTML part too, escaped, its lines kept.
        QTest::newRow("text signature, rich body")
            << QVariantMap{{u"signature.acct"_s, u"Me & Co\nCEO"_s}} << false << u"Body\n\nMe & Co\nCEO"_s
            << u"<html><body><p>Body</p><br><br>Me &amp; Co<br>CEO</body></html>"_s;
        // In Markdown mode the signature joins the plain text first and the HTML is made from the
        // result: "Body\n\nMe" gives two paragraphs with a br for the empty line between them.
        QTest::newRow("text signature, Markdown body")
            << QVariantMap{{u"signature.acct"_s, u"Me"_s}} << true << u"Body\n\nMe"_s
            << u"<html><body><p>Body</p>\n<br>\n<p>Me</p></body></html>"_s;
        // With no value under the newer key, the signature is taken from the one with the
        // orvane.pref prefix.
        QTest::newRow("oldest key is read") << QVariantMap{{u"orvane.pref.signature.acct"_s, u"Old"_s}} << false
                                            << u"Body\n\nOld"_s << u"<html><body><p>Body</p><br><br>Old</body></html>"_s;
        // The rich editor stores a whole document: its body goes in.
        QTest::newRow("HTML signature as a document")
            << QVariantMap{{u"signature.html.acct"_s, u"<!DOCTYPE html>\n<html><head></head><BODY style=\"x\"><p>S</p></body></html>"_s}}
            << false << u"Body\n\n"_s << u"<html><body><p>Body</p><br><br><p>S</p></body></html>"_s;
        // An HTML signature adds no words to the text part, yet the two line breaks that would
        // precede them are still appended.
        QTest::newRow("HTML signature only")
            << QVariantMap{{u"signature.html.acct"_s, u"<b>S</b>"_s}} << false << u"Body\n\n"_s
            << u"<html><body><p>Body</p><br><br><b>S</b></body></html>"_s;
        // The mode outranks the stored text: with no image to insert, both parts stay as they
        // were, without even the separating line breaks.
        QTest::newRow("image mode without an image") << QVariantMap{{u"signature.mode.acct"_s, u"image"_s},
                                                                    {u"signature.acct"_s, u"T"_s}}
                                                     << false << u"Body"_s << u"<html><body><p>Body</p></body></html>"_s;
    }
    void signatures()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(bool, markdown);
        QFETCH(QString, text);
        QFETCH(QString, html);
        // The settings have to be stored before build(), which looks the signature up in them.
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            UserDefaults::standard().set(it.key(), it.value());
        OutgoingInput input = basicInput();
        // The ID "default" selects the signature kept in the settings under the account's ID.
        input.selectedSignatureID = u"default"_s;
        input.markdownModeEnabled = markdown;
        const auto draft = OutgoingAssembly::build(input, UserDefaults::standard());
        QVERIFY(draft);
        QCOMPARE(draft->textBody, text);
        QCOMPARE(draft->htmlBody.value_or(QString()), html);

        // With the same settings still stored but no signature selected, nothing is appended.
        input.selectedSignatureID.reset();
        QCOMPARE(OutgoingAssembly::build(input, UserDefaults::standard())->textBody, u"Body"_s);
    }

    void insertHTMLSignature()
    {
        using OutgoingAssembly::insertHTMLSignature;
        // The signature goes before the closing body tag, matched in either case and kept as
        // written, or at the end if there is none. When one side is missing the other comes back
        // alone, without the two br tags.
        QCOMPARE(insertHTMLSignature(u"S"_s, u"<p>x</p>"_s), std::optional(u"<p>x</p><br><br>S"_s));
        QCOMPARE(insertHTMLSignature(u"S"_s, u"<BODY>x</BODY>"_s), std::optional(u"<BODY>x<br><br>S</BODY>"_s));
        QCOMPARE(insertHTMLSignature(u"S"_s, std::nullopt), std::optional(u"S"_s));
        QCOMPARE(insertHTMLSignature(std::nullopt, u"B"_s), std::optional(u"B"_s));
    }

    // Sender, reply-to, recipients' names, headers, attachments.
    void draftFields()
    {
        // The attachment needs a real file because build() reads its bytes into the draft. The
        // directory and its contents are deleted when the test ends.
        QTemporaryDir dir;
        QFile file(dir.filePath(u"a.pdf"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("%PDF");
        // Closing writes the buffered bytes to disk, so that the later read finds the four of
        // them.
        file.close();

        OutgoingInput input = basicInput();
        // An empty name must arrive in the draft as nullopt, not as an empty string.
        input.cc = {{u"c@x"_s, QString(), u"c@x"_s}};
        input.selectedMaskedFrom = u"alias@example.org"_s;
        input.requestReadReceipt = true;
        input.hasExpiry = true;
        // The 700 milliseconds are there to be dropped: the header ends in 04:05:06Z.
        input.expiryDate = QDateTime(QDate(2031, 2, 3), QTime(4, 5, 6, 700), Qt::UTC);
        // The second attachment points to a path where no file was written. build() leaves it out
        // and still returns a draft, so one attachment remains.
        input.attachments = {ComposeAttachment{u"1"_s, u"a.pdf"_s, QUrl::fromLocalFile(file.fileName()), 4,
                                               u"application/pdf"_s, std::nullopt, false, std::nullopt},
                             ComposeAttachment{u"2"_s, u"gone.txt"_s, QUrl::fromLocalFile(dir.filePath(u"gone"_s)), 0,
                                               u"text/plain"_s, std::nullopt, false, std::nullopt}};
        // Expiry is switched on explicitly, while the read receipt header appears in the first
        // draft with its setting untouched, so that feature counts as on until it is set to false
        // below.
        UserDefaults::standard().set(u"orvane.feature.email_expiry"_s, true);
        auto draft = OutgoingAssembly::build(input, UserDefaults::standard()).value();
        QCOMPARE(draft.from.address, u"alias@example.org"_s);
        QCOMPARE(draft.to.first().displayName, std::optional(u"Ann"_s));
        QCOMPARE(draft.cc.first().displayName, std::nullopt);
        // The receipt is asked for at the address the message is sent from, here the masked one
        // and not the account's own.
        QCOMPARE(draft.headers.value(u"Disposition-Notification-To"_s), u"alias@example.org"_s);
        QCOMPARE(draft.headers.value(u"X-Expires"_s), u"2031-02-03T04:05:06Z"_s);
        QCOMPARE(draft.attachments.size(), 1);
        QCOMPARE(draft.attachments.first().data, QByteArray("%PDF"));

        // An identity wins over the masked address and brings its Reply-To.
        SendIdentity identity;
        identity.id = u"i"_s;
        identity.fromAddress = u"team@example.org"_s;
        identity.fromName = u"Team"_s;
        identity.replyTo = u"replies@example.org"_s;
        // The masked address stays set on the input, so the sender found below proves which of the
        // two takes precedence.
        input.sendIdentities = {identity};
        input.selectedIdentityID = u"i"_s;
        // requestReadReceipt is still true on the input, so it is the user's setting alone that
        // removes the header.
        UserDefaults::standard().set(u"orvane.feature.read_receipts"_s, false);
        draft = OutgoingAssembly::build(input, UserDefaults::standard()).value();
        QCOMPARE(draft.from.address, u"team@example.org"_s);
        QCOMPARE(draft.replyTo.first().address, u"replies@example.org"_s);
        QVERIFY(!draft.headers.contains(u"Disposition-Notification-To"_s));

        // An identity is still selected here, but it does not replace the account: without a known
        // one there is no draft.
        input.selectedAccountID = u"unknown"_s;
        QVERIFY(!OutgoingAssembly::build(input, UserDefaults::standard()));
    }

    void blankBodies_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("blank");
        QTest::newRow("spaces") << u" \n\t"_s << true;
        // A reply holding just the attribution line has nothing written by the user and counts as
        // blank. One quoted line after it is enough to change that, and the line must start with a
        // capital "On".
        QTest::newRow("attribution") << u"\nOn Mon, 1 Jan, Ann wrote:\n\n"_s << true;
        QTest::newRow("attribution and quote") << u"On Mon, Ann wrote:\n> hi"_s << false;
        QTest::newRow("lower-case on") << u"on Mon, Ann wrote:"_s << false;
    }
    void blankBodies()
    {
        QFETCH(QString, text);
        QFETCH(bool, blank);
        QCOMPARE(OutgoingAssembly::isBodyBlank(text), blank);
    }

    void types()
    {
        // Extensions are matched without regard to case, and one that is not in the table, such as
        // "htm", falls back to the general binary type.
        QCOMPARE(OutgoingAssembly::mimeTypeForExtension(u"PdF"_s), u"application/pdf"_s);
        QCOMPARE(OutgoingAssembly::mimeTypeForExtension(u"htm"_s), u"application/octet-stream"_s);
        QCOMPARE(OutgoingAssembly::mimeTypeForExtension(QString()), u"application/octet-stream"_s);
        // An image's type comes from its first bytes and not from a name. Bytes that match no
        // known start, like "abc", are reported as PNG.
        QCOMPARE(SignatureImageHelper::mimeType(QByteArray("\xFF\xD8\xFF\xE0", 4)), u"image/jpeg"_s);
        QCOMPARE(SignatureImageHelper::mimeType(QByteArray("GIF89a")), u"image/gif"_s);
        QCOMPARE(SignatureImageHelper::mimeType(QByteArray("abc")), u"image/png"_s);
    }

    void smartSendTime_data()
    {
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QDateTime>("expected");
        const QTimeZone zone("Europe/Berlin");
        // 2026-12-15 is a Tuesday.
        auto at = [&](int day, int h, int m) { return QDateTime(QDate(2026, 12, day), QTime(h, m), zone); };
        // Within working hours the result is five minutes on, 10:57 giving 11:02. From 16:05 on a
        // weekday it moves to 09:00 the next day.
        QTest::newRow("Tue 10:57") << at(15, 10, 57) << at(15, 11, 2);
        QTest::newRow("Tue 16:05") << at(15, 16, 5) << at(16, 9, 0);
        // The 19th is a Saturday and moves to Monday the 21st at 11:00, whereas late Friday in the
        // next row moves to the same Monday at 09:00.
        QTest::newRow("Sat 10:00") << at(19, 10, 0) << at(21, 11, 0);
        QTest::newRow("Fri 17:00") << at(18, 17, 0) << at(21, 9, 0);
        QTest::newRow("Tue 07:40") << at(15, 7, 40) << at(15, 9, 0);
        // It is the starting time that has to lie before 16:00; the five minutes may carry the
        // result past it, to 16:03.
        QTest::newRow("Tue 15:58") << at(15, 15, 58) << at(15, 16, 3);
    }
    void smartSendTime()
    {
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, expected);
        // The zone is passed in explicitly, so the result does not hang on the machine's own zone.
        QCOMPARE(SendTimes::smartSendTime(from, QTimeZone("Europe/Berlin")), expected);
    }

    void schedulePresets()
    {
        const QTimeZone zone("Europe/Berlin");
        const QDateTime mondayEarly(QDate(2026, 12, 14), QTime(8, 0), zone);
        // On a Monday before 09:00 the same day still counts. An hour later it is exactly 09:00,
        // which is no longer ahead, and the result is a week on, the 21st.
        QCOMPARE(SendTimes::nextMondayMorning(mondayEarly, zone), QDateTime(QDate(2026, 12, 14), QTime(9, 0), zone));
        QCOMPARE(SendTimes::nextMondayMorning(mondayEarly.addSecs(3600), zone),
                 QDateTime(QDate(2026, 12, 21), QTime(9, 0), zone));
        const QDateTime evening(QDate(2026, 12, 15), QTime(18, 0), zone);
        // The end of today keeps the date it was asked for: at 18:00 it gives 17:00 of the same
        // day and does not roll over to the next.
        QCOMPARE(SendTimes::endOfToday(evening, zone), QDateTime(QDate(2026, 12, 15), QTime(17, 0), zone));
        // The day before the clocks go forward, 09:00 is still 09:00 local.
        const QDateTime beforeChange(QDate(2026, 3, 28), QTime(20, 0), zone);
        // The arguments are the hour and the number of days ahead. The clocks skip an hour that
        // night, so just 12 hours pass between 20:00 and 09:00; adding the usual 13 would land on
        // 10:00.
        const QDateTime tomorrow = SendTimes::scheduleDate(9, 1, beforeChange, zone);
        QCOMPARE(tomorrow.toTimeZone(zone).time(), QTime(9, 0));
        QCOMPARE(tomorrow.toTimeZone(zone).date(), QDate(2026, 3, 29));
    }
};

ORVANE_TEST_CLASS(ComposeAssemblyTests)
#include "ComposeAssemblyTests.moc"

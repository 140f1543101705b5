/*
 * These tests check how IMAPBodyPart takes message bytes out of raw FETCH responses and undoes
 * their transfer encoding. extractSection looks through a list of responses for one UID and
 * section and throws a MailProviderError when it cannot deliver; messageSource takes a single
 * response with a whole message and gives nothing back instead. decode then turns the encoded
 * bytes of a part into its content. The responses are written out byte for byte, so each announced
 * length in braces must agree with the text after it unless the row is about a mismatch.
 */
#include "TestRegistry.h"

#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneNetwork/IMAP/IMAPBodyPart.h"

#include <QTest>

using namespace orvane;
using namespace orvane::imap;

namespace {
using Kind = MailProviderError::Kind;

// The error of `fn`, as "kind: sentence", or "none".
template<typename Fn>
QString failureOf(Fn fn)
{
    // Only MailProviderError is turned into text. An exception of another type leaves the helper
    // and is not mistaken for an expected failure.
    try {
        fn();
    } catch (const MailProviderError &error) {
        // The sentence is included because one kind covers several faults: a bad length, a
        // truncated literal and an open quote are all invalidResponse.
        return QString::number(int(error.kind())) + QStringLiteral(": ") + error.description();
    }
    // No string built by expected() can equal this, since those begin with a number. A call that
    // wrongly succeeds therefore always fails the comparison.
    return QStringLiteral("none");
}

// Must produce exactly the format of failureOf, as the two strings are compared whole.
QString expected(Kind kind, const QString &sentence)
{
    return QString::number(int(kind)) + QStringLiteral(": ") + sentence;
}
} // namespace

class IMAPBodyPartTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void extractsTheNamedSection_data()
    {
        QTest::addColumn<QList<QByteArray>>("untagged");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QByteArray>("bytes");
        using L = QList<QByteArray>;
        // The five announced bytes are a, b, a closing parenthesis, CR and 0x81. They include the
        // character that ends the response and a byte that is not valid UTF-8, so the literal has
        // to be cut by count and kept as bytes.
        QTest::newRow("Dovecot body section") << L{"1 FETCH (UID 7 BODY[2] {5}\r\nab)\r\x81\r\n)"} << "2"
                                              << QByteArray("ab)\r\x81");
        QTest::newRow("whole message") << L{"1 FETCH (UID 7 BODY[] {3}\r\nabc\r\n)"} << "" << QByteArray("abc");
        // The plus sign in {5+} marks a literal sent without waiting for the other side; the
        // length is still 5.
        QTest::newRow("non-synchronising announcement") << L{"1 FETCH (UID 7 BODY[2] {5+}\r\nab)\r\x81\r\n)"} << "2"
                                                        << QByteArray("ab)\r\x81");
        // The section is asked for as "1", and a server that repeats BODY.PEEK[1] instead of
        // BODY[1] must still match.
        QTest::newRow("BODY.PEEK echoed back") << L{"1 FETCH (UID 7 BODY.PEEK[1] {2}\r\nhi\r\n)"} << "1"
                                               << QByteArray("hi");
        QTest::newRow("zero bytes") << L{"1 FETCH (UID 7 BODY[] {0}\r\n\r\n)"} << "" << QByteArray();
        // On the wire the value is "hel\"lo"; the backslash only protects the quote and is dropped
        // from the result.
        QTest::newRow("body as a quoted string") << L{"1 FETCH (UID 7 BODY[1] \"hel\\\"lo\")"} << "1"
                                                 << QByteArray("hel\"lo");
        // NIL gives empty bytes, as a zero-length literal does, and is not treated as a missing
        // section.
        QTest::newRow("body NIL") << L{"1 FETCH (UID 7 BODY[] NIL)"} << "" << QByteArray();
        QTest::newRow("the named section, not the first literal")
            << L{"1 FETCH (UID 7 BODY[HEADER.FIELDS (X)] {3}\r\nabc\r\n BODY[1] {2}\r\nxy\r\n)"} << "1"
            << QByteArray("xy");
        QTest::newRow("a preview literal holding IMAP syntax")
            << L{"1 FETCH (BODY[TEXT]<0> {16}\r\nBODY[] {3}\r\nfake\r\n BODY[] {4}\r\nreal\r\n UID 7)"} << ""
            << QByteArray("real");
        // The UID may follow the body, so a response cannot be rejected before it has been read
        // past its literal.
        QTest::newRow("UID after the body")
            << L{"1 FETCH (BODY[] {2}\r\nok\r\n UID 7)"} << "" << QByteArray("ok");
        // The first number of a response is the sequence number, not the UID. Message 4 has a body
        // but UID 8, so the search must go on to message 5 with UID 7.
        QTest::newRow("FETCH responses for other messages are passed over")
            << L{"3 EXISTS", "2 FETCH (UID 9 FLAGS (\\Seen))", "4 FETCH (UID 8 BODY[] {2}\r\nno\r\n)",
                 "5 FETCH (UID 7 BODY[] {3}\r\nyes\r\n)"}
            << "" << QByteArray("yes");
    }

    void extractsTheNamedSection()
    {
        QFETCH(QList<QByteArray>, untagged);
        QFETCH(QString, section);
        QFETCH(QByteArray, bytes);
        // The UID is 7 in all rows; rows differ in the section and the responses.
        QCOMPARE(IMAPBodyPart::extractSection(untagged, QStringLiteral("7"), section), bytes);
    }

    void refusesWhatIsNotABodySection_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<QString>("failure");
        // A response without a body, with another section or with another UID all end as
        // messageNotFound: the answer was readable but did not hold what was asked for.
        QTest::newRow("no body section") << QByteArray("1 FETCH (UID 7 FLAGS (\\Seen))")
                                         << expected(Kind::messageNotFound, "Message '7' not found.");
        QTest::newRow("another section") << QByteArray("1 FETCH (UID 7 BODY[2] {1}\r\nx\r\n)")
                                         << expected(Kind::messageNotFound, "Message '7' not found.");
        QTest::newRow("another message") << QByteArray("1 FETCH (UID 8 BODY[1] {1}\r\nx\r\n)")
                                         << expected(Kind::messageNotFound, "Message '7' not found.");
        // An unquoted word is not a string in IMAP, so hello is refused, whereas the atom NIL is
        // accepted as an empty body.
        QTest::newRow("body as an atom") << QByteArray("1 FETCH (UID 7 BODY[1] hello)")
                                         << expected(Kind::invalidResponse,
                                                     "Invalid response: Body section is not a string");
        QTest::newRow("letters for a count") << QByteArray("1 FETCH (UID 7 BODY[1] {x5}\r\nhello)")
                                             << expected(Kind::invalidResponse,
                                                         "Invalid response: Invalid IMAP literal length");
        QTest::newRow("negative count") << QByteArray("1 FETCH (UID 7 BODY[1] {-5}\r\nhello)")
                                        << expected(Kind::invalidResponse,
                                                    "Invalid response: Invalid IMAP literal length");
        // The largest unsigned 64-bit number has 20 digits and begins with 18, so twenty nines do
        // not fit. The overflow must be reported as a bad length and not wrap round to a small
        // count.
        QTest::newRow("count beyond 64 bits") << QByteArray("1 FETCH (UID 7 BODY[1] {99999999999999999999}\r\n)")
                                              << expected(Kind::invalidResponse,
                                                          "Invalid response: Invalid IMAP literal length");
        // Ten bytes are announced and only six follow, counting the closing parenthesis. The
        // missing bytes are an error, not a shorter body.
        QTest::newRow("cut short") << QByteArray("1 FETCH (UID 7 BODY[1] {10}\r\nhello)")
                                   << expected(Kind::invalidResponse, "Invalid response: Truncated IMAP literal");
        QTest::newRow("unterminated quote") << QByteArray("1 FETCH (UID 7 BODY[1] \"hello)")
                                            << expected(Kind::invalidResponse,
                                                        "Invalid response: Unterminated IMAP quoted string");
        // 100 MiB is 100 * 1024 * 1024 = 104857600 bytes, and this row announces one more. No
        // bytes follow, yet the failure is quotaExceeded, so the size is judged before the data is
        // looked for.
        QTest::newRow("one byte over 100 MiB") << QByteArray("1 FETCH (UID 7 BODY[1] {104857601}\r\n)")
                                               << expected(Kind::quotaExceeded, "The message is too large to download.");
        // Exactly 100 MiB passes the cap, and only then are the bytes found
        // missing.
        QTest::newRow("the cap itself") << QByteArray("1 FETCH (UID 7 BODY[1] {104857600}\r\nabc)")
                                        << expected(Kind::invalidResponse, "Invalid response: Truncated IMAP literal");
    }

    void refusesWhatIsNotABodySection()
    {
        QFETCH(QByteArray, response);
        QFETCH(QString, failure);
        // The response becomes a list of one entry. The returned bytes are dropped, as these rows
        // are only about the failure.
        QCOMPARE(failureOf([&]() { IMAPBodyPart::extractSection({response}, QStringLiteral("7"), QStringLiteral("1")); }),
                 failure);
    }

    void takesAWholeMessageOutOfItsResponse_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QByteArray>("source");
        // Stands in the uid column for rows where no message is expected; their source column is
        // left empty and not compared.
        const QString none = QStringLiteral("none");
        // The seven bytes contain a parenthesis followed by CR LF, which looks like the end of the
        // response. Only the count tells that "cd" still belongs to the message.
        QTest::newRow("literal") << QByteArray("5 FETCH (UID 9 BODY[] {7}\r\nab)\r\ncd\r\n)") << "9"
                                 << QByteArray("ab)\r\ncd");
        QTest::newRow("UID after the literal") << QByteArray("5 FETCH (BODY[] {2}\r\nok\r\n UID 9)") << "9"
                                               << QByteArray("ok");
        QTest::newRow("a preview literal before it")
            << QByteArray("5 FETCH (UID 9 BODY[TEXT]<0> {4}\r\nfake\r\n BODY[] {4}\r\nreal\r\n)") << "9"
            << QByteArray("real");
        QTest::newRow("zero bytes") << QByteArray("5 FETCH (UID 9 BODY[] {0}\r\n\r\n)") << "9" << QByteArray();
        QTest::newRow("quoted string") << QByteArray("5 FETCH (UID 9 BODY[] \"a\\\"b\")") << "9"
                                       << QByteArray("a\"b");
        QTest::newRow("NIL") << QByteArray("5 FETCH (UID 9 BODY[] NIL)") << "9" << QByteArray();
        QTest::newRow("a flag update") << QByteArray("5 FETCH (UID 9 FLAGS (\\Seen))") << none << QByteArray();
        // Without a UID the bytes cannot be assigned to a message, so a complete literal alone is
        // not enough.
        QTest::newRow("no UID") << QByteArray("5 FETCH (BODY[] {2}\r\nok\r\n)") << none << QByteArray();
        QTest::newRow("not a FETCH") << QByteArray("5 EXISTS") << none << QByteArray();
        // extractSection throws for a truncated literal, while messageSource returns nothing, as
        // it does for a response that holds no message.
        QTest::newRow("cut short") << QByteArray("5 FETCH (UID 9 BODY[] {10}\r\nok)") << none << QByteArray();
    }

    void takesAWholeMessageOutOfItsResponse()
    {
        QFETCH(QByteArray, response);
        QFETCH(QString, uid);
        QFETCH(QByteArray, source);
        const std::optional<IMAPBodyPart::MessageSource> message = IMAPBodyPart::messageSource(response);
        // A missing message is mapped to "none", so an unexpected result shows up as a readable
        // difference in the uid, and the source is looked at only when there is one.
        QCOMPARE(message ? message->uid : QStringLiteral("none"), uid);
        if (message)
            QCOMPARE(message->source, source);
    }

    void aLiteralSourceKeepsTheResponsesBuffer()
    {
        // A message of megabytes is cut out of the response it came in, not
        // copied beside it while the connection reads the next one.
        const QByteArray body(2 * 1024 * 1024, 'q');
        QByteArray response = "5 FETCH (UID 9 BODY[] {" + QByteArray::number(body.size()) + "}\r\n" + body + "\r\n)";
        // Both pointers are taken before the move, because response no longer holds the bytes
        // afterwards. Moving a QByteArray hands its buffer on without copying, so the range stays
        // meaningful as long as the result shares that buffer.
        const char *const first = response.constData();
        const char *const last = first + response.size();
        const std::optional<IMAPBodyPart::MessageSource> message = IMAPBodyPart::messageSource(std::move(response));
        QVERIFY(message);
        // Equal content would also be true of a copy. The check that follows, that the source
        // points into the original range, is the one that shows the buffer was kept.
        QCOMPARE(message->source, body);
        QVERIFY(message->source.constData() >= first && message->source.constData() < last);
    }

    void decodesTransferEncodings_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QByteArray>("decoded");
        // The sample holds a zero byte, bytes that are not valid UTF-8, an equals sign and a CR
        // LF, so a detour through text or line handling would damage it.
        const QByteArray binary = QByteArray::fromHex("00ff10e9c3283d0d0a");
        const QByteArray base64 = binary.repeated(20).toBase64();
        QByteArray folded;
        // Nine bytes repeated 20 times are 180 bytes, or 240 characters of base64, which gives
        // three lines of 76 and one of 12. mid() stops at the end of the data, so the short last
        // line needs no special case.
        for (qsizetype i = 0; i < base64.size(); i += 76)
            folded += base64.mid(i, 76) + "\r\n";
        QTest::newRow("base64 in 76-character lines") << folded << "base64" << binary.repeated(20);
        QTest::newRow("encoding name in capitals") << QByteArray("aGk=") << "BASE64" << QByteArray("hi");
        // The name is compared without regard to case but is not trimmed, so " base64" counts as
        // unknown and the data comes back as it was.
        QTest::newRow("leading blank in the name: unchanged") << QByteArray("aGk=") << " base64" << QByteArray("aGk=");
        QTest::newRow("7bit unchanged") << QByteArray("a\r\nb") << "7bit" << QByteArray("a\r\nb");
        QTest::newRow("unknown unchanged") << QByteArray("x-uu") << "x-uuencode" << QByteArray("x-uu");
        // Quoted-printable straight to bytes: a Latin-1 or binary part keeps
        // every byte instead of going through UTF-8 text.
        QTest::newRow("quoted-printable Latin-1 bytes") << QByteArray("caf=E9 cr=E8me") << "quoted-printable"
                                                        << QByteArray("caf\xe9 cr\xe8me");
        QTest::newRow("quoted-printable binary") << QByteArray("=00=FF=C3(=3D") << "Quoted-Printable"
                                                 << QByteArray::fromHex("00ffc3283d");
        // A line break comes back wherever the encoded text has a hard one,
        // and nowhere else: the saved file has the bytes that were sent.
        QTest::newRow("quoted-printable soft break and line ends")
            << QByteArray("abc=\r\ndef\r\nghi\r\n") << "quoted-printable" << QByteArray("abcdef\nghi\n");
        // The final line break is part of the content and is kept as one LF, not trimmed.
        QTest::newRow("quoted-printable ending in a line break") << QByteArray("caf=C3=A9\r\n") << "quoted-printable"
                                                                 << QByteArray("caf\xc3\xa9\n");
        // =0A is an encoded line feed and part of the content. The last = is a soft break with
        // nothing after it and adds nothing.
        QTest::newRow("quoted-printable ending in an escaped LF") << QByteArray("x=0A=") << "quoted-printable"
                                                                  << QByteArray("x\n");
        QTest::newRow("quoted-printable without final line break") << QByteArray("line one\r\nline two")
                                                                   << "quoted-printable"
                                                                   << QByteArray("line one\nline two");
        // An = without two hex digits is kept as written, so damaged text stays readable. The = at
        // the very end is again a soft break and disappears.
        QTest::newRow("quoted-printable malformed escapes stay")
            << QByteArray("=G1 =4 =4G 100%=") << "quoted-printable" << QByteArray("=G1 =4 =4G 100%");
        // The single digit before the line end is read as the value 0x0A, and the line break
        // itself is kept, which gives two line feeds. In the row above, =4 is followed by a space
        // and stays as text.
        QTest::newRow("quoted-printable escape cut by the line end") << QByteArray("x=A\ny") << "quoted-printable"
                                                                     << QByteArray("x\n\ny");
        QTest::newRow("quoted-printable raw 8-bit bytes pass") << QByteArray("\xe9t\xe9") << "quoted-printable"
                                                               << QByteArray("\xe9t\xe9");
    }

    void decodesTransferEncodings()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, encoding);
        QFETCH(QByteArray, decoded);
        QCOMPARE(IMAPBodyPart::decode(data, encoding), decoded);
    }

    void readsBase64Leniently_data()
    {
        // The same reading as the message parser's: characters outside the
        // alphabet are ignored, so the part's bytes come out either way.
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("decoded");
        // Without the space the text is aGVs and bG8=, which decode to "hel" and "lo". Stopping at
        // the space would lose the second half.
        QTest::newRow("space") << QByteArray("aGVs bG8=") << QByteArray("hello");
        QTest::newRow("tab") << QByteArray("aGVs\tbG8=") << QByteArray("hello");
        // aGVsbG8h decodes to "hello!" with no padding to mark its end. The words of the signature
        // consist of letters from the base64 alphabet, so skipping foreign characters is not
        // enough here: the decoding has to end before them.
        QTest::newRow("signature after the data") << QByteArray("aGVsbG8h\r\n\r\n-- \r\nsent by phone\r\n")
                                                  << QByteArray("hello!");
    }

    void readsBase64Leniently()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, decoded);
        QCOMPARE(IMAPBodyPart::decode(data, QStringLiteral("base64")), decoded);
    }
};

ORVANE_TEST_CLASS(IMAPBodyPartTests)
#include "IMAPBodyPartTests.moc"

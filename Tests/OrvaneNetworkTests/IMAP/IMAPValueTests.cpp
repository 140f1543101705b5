/*
 * Server responses are turned into IMAPValue trees, and the trees are compared as text. In the
 * main table the wire bytes first pass through an IMAPResponseReader, cut at each place in turn,
 * and the unit that comes out goes to IMAPValue::read(); the other tests call read() directly.
 * renderValue() and outcome() turn a tree or a failure into one line, and failed() builds the line
 * a failing row expects. Failure offsets count from the start of the text given to read(), which
 * for a unit begins after the "* ".
 */
#include "TestRegistry.h"

#include "OrvaneNetwork/IMAP/IMAPResponseReader.h"
#include "OrvaneNetwork/IMAP/IMAPValue.h"

#include <QTest>

using namespace orvane::imap;

namespace {

using ValueFailure = IMAPValue::Failure;

// A value as one comparable text: atoms as written, NIL, quoted strings
// between quotes (their value, escapes undone), literals as "{n}" and their
// bytes, lists in parentheses.
QByteArray renderValue(const IMAPValue &value)
{
    // Every scalar kind returns from the switch; only a list leaves it and is put together below.
    switch (value.kind()) {
    case IMAPValue::Kind::nil:
        return "NIL";
    case IMAPValue::Kind::atom:
        return value.bytes();
    case IMAPValue::Kind::quoted:
        // The escapes are not put back, so the label say \"hi\" comes out as "say "hi"" in the
        // expected text.
        return '"' + value.bytes() + '"';
    case IMAPValue::Kind::literal:
        // The size printed is the one the value reports, not the length of its bytes, so a
        // difference between the two would show. A literal sent as {2+} is printed as {2}.
        return '{' + QByteArray::number(value.literalSize()) + '}' + value.bytes();
    case IMAPValue::Kind::list:
        break;
    }
    // Calls itself for each child. A list without children gives "()", and the depth is bounded
    // because read() fails on nesting that is too deep.
    QByteArrayList children;
    for (const IMAPValue &child : value.children())
        children.append(renderValue(child));
    return '(' + children.join(' ') + ')';
}

// What reading gives: the rendered values, or the failure and its offset.
QByteArray outcome(const IMAPValue::Reading &reading)
{
    // A failed reading is shown without values, in the same wording as failed(); the two have to
    // change together.
    if (!reading.ok())
        return "failed " + QByteArray::number(int(reading.failure)) + " at " + QByteArray::number(reading.offset);
    QByteArrayList values;
    for (const IMAPValue &value : reading.values)
        values.append(renderValue(value));
    return values.join(' ');
}

// The expected text for a failing row, so that one QByteArray column serves both values and
// failures.
QByteArray failed(ValueFailure failure, qsizetype offset)
{
    return "failed " + QByteArray::number(int(failure)) + " at " + QByteArray::number(offset);
}

// The untagged units the command engine's reader makes of `wire` when it
// arrives split at `cut` (no split for 0).
QList<QByteArray> units(const QByteArray &wire, qsizetype cut)
{
    // One reader takes both pieces, so what it keeps between the feeds is tested too.
    IMAPResponseReader reader;
    QList<QByteArray> out;
    auto drain = [&]() {
        for (auto result = reader.next(); result.status == IMAPResponseReader::Status::Ready; result = reader.next())
            out.append(result.unit.bytes);
    };
    // For a cut of 0 the first piece is empty and the whole input comes with the second.
    reader.feed(QByteArrayView(wire).first(cut));
    drain();
    reader.feed(QByteArrayView(wire).sliced(cut));
    drain();
    return out;
}

} // namespace

class IMAPValueTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Server output as it arrives on the wire, through the engine's reader
    // (split at every byte) and then the tokenizer.
    void readsServerResponses_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QByteArray>("read");

        QTest::newRow("Dovecot FETCH items")
            << QByteArray("* 1 FETCH (UID 7 FLAGS (\\Seen $Work) RFC822.SIZE 349 INTERNALDATE \"16-Dec-2026 "
                          "20:43:44 +0000\")\r\n")
            << QByteArray("1 FETCH (UID 7 FLAGS (\\Seen $Work) RFC822.SIZE 349 INTERNALDATE \"16-Dec-2026 "
                          "20:43:44 +0000\")");
        // The parentheses and the escaped quotes inside the labels must neither close the list nor
        // end the string.
        QTest::newRow("parentheses and quotes inside quoted labels")
            << QByteArray("* 1 FETCH (X-GM-LABELS (\"Work (old)\" \"say \\\"hi\\\" \\\\ bye\" \\Inbox))\r\n")
            << QByteArray("1 FETCH (X-GM-LABELS (\"Work (old)\" \"say \"hi\" \\ bye\" \\Inbox))");
        // The 32 bytes run from "envelope" to the CR LF after "m", with quotes left open and
        // parentheses unbalanced on purpose. The CR LF in the expected text is the literal's own;
        // the one the reader adds after a literal is no part of a value.
        QTest::newRow("a literal holding IMAP syntax is data")
            << QByteArray("* 1 FETCH (BODY[TEXT]<0> {32}\r\nenvelope (\"x\" \"Fake\" ((NIL \"m\"\r\n UID 3)\r\n")
            << QByteArray("1 FETCH (BODY[TEXT]<0> {32}envelope (\"x\" \"Fake\" ((NIL \"m\"\r\n UID 3)");
        // If the section were split at its blank, the rendering would put a blank between "(DATE
        // FROM)" and "]", so the row tells one atom from several.
        QTest::newRow("section atoms keep their blanks and parentheses")
            << QByteArray("* 2 FETCH (BODY[HEADER.FIELDS (DATE FROM)] {3}\r\nabc BODY[TEXT]<0> NIL)\r\n")
            << QByteArray("2 FETCH (BODY[HEADER.FIELDS (DATE FROM)] {3}abc BODY[TEXT]<0> NIL)");
        QTest::newRow("a bracketed mailbox atom") << QByteArray("* LIST (\\HasNoChildren) \"/\" [Gmail]/Sent\r\n")
                                                  << QByteArray("LIST (\\HasNoChildren) \"/\" [Gmail]/Sent");
        // "[" is an atom's character; only a "]" on the line, after balanced
        // parentheses, makes it a section.
        QTest::newRow("a keyword holding an unclosed bracket")
            << QByteArray("* 1 FETCH (UID 2 FLAGS (\\Seen todo[1 [x) BODY[TEXT]<0> {2}\r\nhi)\r\n")
            << QByteArray("1 FETCH (UID 2 FLAGS (\\Seen todo[1 [x) BODY[TEXT]<0> {2}hi)");
        // Seen from "a[", the next "]" comes only after a ")" that closes the FLAGS list, so it
        // does not belong to this bracket and "a[b" ends at the parenthesis.
        QTest::newRow("an unclosed bracket before a section")
            << QByteArray("* 1 FETCH (FLAGS (a[b) BODY[HEADER.FIELDS (DATE)] NIL)\r\n")
            << QByteArray("1 FETCH (FLAGS (a[b) BODY[HEADER.FIELDS (DATE)] NIL)");
        // renderValue() writes the nil kind in capitals, so "nil" coming back in small letters
        // shows that it was read as an atom.
        QTest::newRow("NIL, nil and NILS")
            << QByteArray("* 1 FETCH (A NIL B nil C NILS D ())\r\n") << QByteArray("1 FETCH (A NIL B nil C NILS D ())");
        QTest::newRow("empty string and empty list") << QByteArray("* 1 FETCH (FLAGS () X \"\")\r\n")
                                                     << QByteArray("1 FETCH (FLAGS () X \"\")");
        QTest::newRow("non-synchronising and zero-length literals")
            << QByteArray("* 1 FETCH (A {2+}\r\nhi B {0}\r\n)\r\n") << QByteArray("1 FETCH (A {2}hi B {0})");
        // The six bytes are ")", CR, LF, NUL, 0xff and a quote; the ")" after them is the one that
        // closes the list.
        QTest::newRow("literal bytes with CR LF, NUL and 8-bit bytes")
            << (QByteArray("* 1 FETCH (BODY[] {6}\r\n)\r\n") + QByteArray(1, '\0') + "\xff\")\r\n")
            << (QByteArray("1 FETCH (BODY[] {6})\r\n") + QByteArray(1, '\0') + "\xff\")");
        // The two parts touch without a blank on the wire, and the blank between them in the
        // expected text comes from joining the children.
        QTest::newRow("nested BODYSTRUCTURE")
            << QByteArray("* 1 FETCH (BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 3 1)"
                          "(\"text\" \"html\" NIL NIL NIL \"7bit\" 3 1) \"alternative\"))\r\n")
            << QByteArray("1 FETCH (BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 3 1) "
                          "(\"text\" \"html\" NIL NIL NIL \"7bit\" 3 1) \"alternative\"))");
        QTest::newRow("8-bit bytes in atoms") << QByteArray("* OK caf\xc3\xa9 \xff\r\n")
                                              << QByteArray("OK caf\xc3\xa9 \xff");
        // Expanding the range would make over four billion numbers out of a few bytes.
        QTest::newRow("a range is one atom, never expanded") << QByteArray("* SEARCH 1:4294967295\r\n")
                                                             << QByteArray("SEARCH 1:4294967295");
        const QByteArray nul(1, '\0');
        QTest::newRow("NUL inside a quoted string is data") << ("* OK \"a" + nul + "b\"\r\n")
                                                            << ("OK \"a" + nul + "b\"");

        // Hostile and broken servers: a failure with its place, no values.
        QTest::newRow("unterminated quote") << QByteArray("* OK \"abc\r\n") << failed(ValueFailure::unterminatedQuote, 3);
        // The reader knows nothing of quotes, so it takes {3} for an announcement and a unit with
        // a literal arrives. In read() the string begun at 11 meets the CR LF and ends there as
        // unterminated.
        QTest::newRow("a quote cut by the line end before a literal")
            << QByteArray("* 1 FETCH (A \"x {3}\r\nabc\")\r\n") << failed(ValueFailure::unterminatedQuote, 11);
        QTest::newRow("bare CR inside a quoted string") << QByteArray("* OK \"a\rb\"\r\n")
                                                        << failed(ValueFailure::unterminatedQuote, 3);
        // The list opens at 8 and closes at 14; the offset 15 is the parenthesis with no partner.
        QTest::newRow("a closing parenthesis too many") << QByteArray("* 1 FETCH (UID 1))\r\n")
                                                        << failed(ValueFailure::unbalancedParenthesis, 15);
        // The inner list is closed, so the failure points at 8, the "(" that still waits for its
        // end.
        QTest::newRow("a list never closed") << QByteArray("* 1 FETCH (UID 1 FLAGS (\\Seen)\r\n")
                                             << failed(ValueFailure::unbalancedParenthesis, 8);
        // The parentheses at 0 to 511 are accepted and the one at 512 is refused, which keeps
        // recursive code over the values within 512 levels.
        QTest::newRow("10,000 nested parentheses")
            << (QByteArray("* ") + QByteArray(10000, '(') + QByteArray(10000, ')') + "\r\n")
            << failed(ValueFailure::nestingTooDeep, 512);
    }

    void readsServerResponses()
    {
        QFETCH(QByteArray, wire);
        QFETCH(QByteArray, read);
        for (qsizetype cut = 0; cut < wire.size(); ++cut) {
            const QList<QByteArray> unitList = units(wire, cut);
            // Also guards first() in the next line, which needs a list that is not empty.
            QCOMPARE(unitList.size(), 1);
            const QByteArray got = outcome(IMAPValue::read(unitList.first()));
            // Compared by hand so that the message can name the cut. Latin-1 maps each byte to one
            // character, so 8-bit bytes can be printed too.
            if (got != read)
                QFAIL(qPrintable(QStringLiteral("split at byte %1: %2").arg(cut).arg(QString::fromLatin1(got))));
        }
    }

    // Literal announcements the engine's reader never lets through, read
    // directly.
    void refusesBrokenLiterals_data()
    {
        // In these rows "X " comes first, so the offset 2 is that of the opening brace.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("read");
        QTest::newRow("count beyond 64 bits") << QByteArray("X {99999999999999999999}\r\nab")
                                              << failed(ValueFailure::invalidLiteralLength, 2);
        QTest::newRow("letters for a count") << QByteArray("X {x5}\r\nhello") << failed(ValueFailure::invalidLiteralLength, 2);
        QTest::newRow("negative count") << QByteArray("X {-5}\r\nhello") << failed(ValueFailure::invalidLiteralLength, 2);
        QTest::newRow("no count") << QByteArray("X {}\r\n") << failed(ValueFailure::invalidLiteralLength, 2);
        QTest::newRow("no closing brace") << QByteArray("X {5") << failed(ValueFailure::invalidLiteralLength, 2);
        // Five of ten bytes are there. For the stream reader that would mean waiting, but read()
        // is given a finished text and has to fail.
        QTest::newRow("fewer bytes than announced") << QByteArray("X {10}\r\nhello")
                                                    << failed(ValueFailure::truncatedLiteral, 2);
        // Adding a position to this count would overflow a signed 64-bit number; the row expects
        // the ordinary failure for missing bytes.
        QTest::newRow("largest 64-bit count, nothing sent") << QByteArray("X {9223372036854775807}\r\n")
                                                            << failed(ValueFailure::truncatedLiteral, 2);
    }

    void refusesBrokenLiterals()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, read);
        QCOMPARE(outcome(IMAPValue::read(text)), read);
    }

    void theLiteralBudgetComesBeforeTheBytes()
    {
        IMAPValue::Budget budget;
        // With {5} the text is both over the limit and short of bytes, and the failure must be
        // literalTooLarge, which shows which check comes first. Exactly 4 bytes are still allowed.
        budget.maxLiteralBytes = 4;
        QCOMPARE(outcome(IMAPValue::read("X {5}\r\nab", 0, -1, budget)), failed(ValueFailure::literalTooLarge, 2));
        QCOMPARE(outcome(IMAPValue::read("X {4}\r\nabcd", 0, -1, budget)), QByteArray("X {4}abcd"));
    }

    // Each unclosed "[" looks for its "]" once at most: a list of 200,000
    // of them reads at once rather than in minutes.
    void manyUnclosedBracketsReadInOnePass()
    {
        // The text goes to read() with its "* ", so the star is a value of its own and the list is
        // the third, at index 2.
        QByteArray text("* FLAGS (");
        for (int i = 0; i < 200000; ++i)
            text += "a[ ";
        text += ")";
        const IMAPValue::Reading reading = IMAPValue::read(text);
        QVERIFY(reading.ok());
        QCOMPARE(reading.values.size(), qsizetype(3));
        QCOMPARE(reading.values[2].count(), qsizetype(200000));
        // The bracket stays part of the atom, and the blank after it ends the atom.
        QCOMPARE(reading.values[2].children().last().bytes(), QByteArray("a["));
    }

    void readsOnlyAsManyValuesAsAsked()
    {
        // What follows the values asked for is not read, broken or not.
        const QByteArray text("12 FETCH (UID 4)\n4 EXISTS \"broken");
        const IMAPValue::Reading reading = IMAPValue::read(text, 0, 3);
        QCOMPARE(outcome(reading), QByteArray("12 FETCH (UID 4)"));
        // The ")" is at 15, so reading stopped right behind it and left the LF at 16 alone.
        QCOMPARE(reading.end, qsizetype(16));
        // Reading goes on from there, past the LF. The offset 26 counts from the start of the text
        // and not from where this reading began.
        QCOMPARE(outcome(IMAPValue::read(text, reading.end)), failed(ValueFailure::unterminatedQuote, 26));
    }

    void itemsAreFoundByNameInPairs()
    {
        const QByteArray text("(UID 7 flags (\\Seen) BODY[] \"x\" UID 8 ODD)");
        const IMAPValue items = IMAPValue::read(text).values.first();
        // Four pairs and the name ODD, which has no value behind it.
        QCOMPARE(items.count(), qsizetype(9));
        // Names match whatever their case, and with UID present twice the first one, 7 and not 8,
        // is found.
        QCOMPARE(items.item("uid").bytes(), QByteArray("7"));
        QCOMPARE(renderValue(items.item("FLAGS")), QByteArray("(\\Seen)"));
        QCOMPARE(items.item("body[]").bytes(), QByteArray("x"));
        // Names are the atoms at even places only: the value "7" or the
        // label \Seen is never an item, nor is a name without a value.
        QVERIFY(items.item("7").isNull());
        QVERIFY(items.item("\\Seen").isNull());
        QVERIFY(items.item("ODD").isNull());
        // The offset belongs to the value "7" and not to its name, which starts at 1.
        QVERIFY(items.item("UID").offset() == 5);
        // Asking a null value for items or children gives null or empty results, so a caller can
        // chain lookups without testing each step.
        QVERIFY(IMAPValue().item("UID").isNull());
        QVERIFY(IMAPValue().children().isEmpty());
    }
};

ORVANE_TEST_CLASS(IMAPValueTests)
#include "IMAPValueTests.moc"

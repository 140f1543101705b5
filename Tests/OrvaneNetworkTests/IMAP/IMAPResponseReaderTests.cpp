/*
 * Byte strings in the form a mail server sends are fed to an IMAPResponseReader, and the units it
 * hands out are compared with tables of expected text. replay() cuts the input and feeds the
 * pieces, while drain() empties the reader after each feed and gathers units, failure and offset
 * in one Outcome. Each table row runs whole, cut in two at each inner place and byte by byte, so a
 * result that depends on where the network splits the stream shows up. Separate tests look at
 * memory use, the failed state and the literal count at a line's end.
 */
#include "TestRegistry.h"

#include "OrvaneNetwork/IMAP/IMAPResponseReader.h"

#include <QTest>

#include <algorithm>

using namespace orvane::imap;

namespace {

using Failure = IMAPResponseReader::Failure;

// A unit as one comparable line: its kind letter, "|", its bytes.
QByteArray render(const IMAPResponseUnit &unit)
{
    // Whatever is neither Untagged nor Continuation becomes "L"; besides tagged lines that takes
    // in a lone "+".
    const char kind = unit.kind == IMAPResponseUnit::Kind::Untagged       ? 'U'
                      : unit.kind == IMAPResponseUnit::Kind::Continuation ? 'C'
                                                                          : 'L';
    // The letter goes through QByteArray(1, kind) because kind + '|' on two chars would add their
    // codes as integers.
    return QByteArray(1, kind) + '|' + unit.bytes;
}

// The defaults are what a run without failure leaves behind, so rows that expect success carry
// Failure::None and -1.
struct Outcome {
    QList<QByteArray> units;
    Failure failure = Failure::None;
    qint64 offset = -1;
};

// Calls next() until the reader wants more bytes or fails. Units read before a failure stay in the
// outcome. After a failure replay() goes on feeding and draining, and each later call writes the
// failure again, so the reader has to keep reporting the same kind and offset.
void drain(IMAPResponseReader &reader, Outcome &outcome)
{
    for (;;) {
        const auto result = reader.next();
        if (result.status == IMAPResponseReader::Status::NeedMore)
            return;
        if (result.status == IMAPResponseReader::Status::Failed) {
            outcome.failure = result.failure;
            outcome.offset = result.offset;
            return;
        }
        outcome.units.append(render(result.unit));
    }
}

// The cuts must be ascending positions within the input, since each piece runs from the last cut
// to the next. For "+\r\n" and the cut {2} the reader is fed "+\r" and then "\n". With no cuts the
// loop is skipped and the input goes in as one piece.
Outcome replay(const QByteArray &input, const IMAPReaderBudget &budget, const QList<qsizetype> &cuts)
{
    IMAPResponseReader reader(budget);
    Outcome outcome;
    qsizetype from = 0;
    for (const qsizetype cut : cuts) {
        reader.feed(QByteArrayView(input).sliced(from, cut - from));
        drain(reader, outcome);
        from = cut;
    }
    reader.feed(QByteArrayView(input).sliced(from));
    drain(reader, outcome);
    return outcome;
}

// A row names only the limits it is about: budget(16) shortens the line limit and leaves 1024
// bytes for a literal and 1 MiB for a unit.
IMAPReaderBudget budget(qsizetype line = 4096, qint64 literal = 1024, qint64 unit = 1 << 20)
{
    return IMAPReaderBudget{line, literal, unit};
}

} // namespace

// QTest can hold a type in a table column only once it is a known metatype, and the macro has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(IMAPReaderBudget)
Q_DECLARE_METATYPE(Failure)

class IMAPResponseReaderTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt ties this table to the slot of the same name without "_data" and runs that slot once for
    // each row.
    void readsUnitsWhateverTheSplit_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<IMAPReaderBudget>("budget");
        QTest::addColumn<QList<QByteArray>>("units");
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<qint64>("offset");
        using L = QList<QByteArray>;
        const auto none = Failure::None;

        QTest::newRow("Dovecot greeting")
            << QByteArray("* OK [CAPABILITY IMAP4rev1 LITERAL+ STARTTLS AUTH=PLAIN] Dovecot ready.\r\n") << budget()
            << L{"U|OK [CAPABILITY IMAP4rev1 LITERAL+ STARTTLS AUTH=PLAIN] Dovecot ready."} << none << qint64(-1);
        QTest::newRow("tagged completion and continuation")
            << QByteArray("+ idling\r\nA0001 OK Idle completed.\r\n") << budget()
            << L{"C|idling", "L|A0001 OK Idle completed."} << none << qint64(-1);
        // The blank after "+" is what makes a continuation, as in the row above; without it the
        // line comes out as an ordinary one.
        QTest::newRow("a bare plus is no continuation request") << QByteArray("+\r\n") << budget() << L{"L|+"} << none
                                                               << qint64(-1);
        QTest::newRow("lines ended by LF alone") << QByteArray("* 1 EXISTS\nA0001 OK done\n") << budget()
                                                 << L{"U|1 EXISTS", "L|A0001 OK done"} << none << qint64(-1);
        QTest::newRow("only one CR is removed") << QByteArray("* x\r\r\n") << budget() << L{"U|x\r"} << none
                                                << qint64(-1);
        QTest::newRow("bare CR inside a line is data") << QByteArray("* OK a\rb\r\n") << budget() << L{"U|OK a\rb"}
                                                       << none << qint64(-1);
        // The count of 5 covers "ab)" and its CR LF, so the first ")" closes nothing. In the unit
        // the reader puts a CR LF between the literal's bytes and the rest of the line, which is
        // why the expected text has two in a row.
        QTest::newRow("FETCH body literal holding CR LF and a parenthesis")
            << QByteArray("* 1 FETCH (BODY[] {5}\r\nab)\r\n)\r\n") << budget()
            << L{"U|1 FETCH (BODY[] {5}\r\nab)\r\n\r\n)"} << none << qint64(-1);
        QTest::newRow("non-synchronising literal") << QByteArray("* 1 FETCH (BODY[] {2+}\r\nhi)\r\n") << budget()
                                                   << L{"U|1 FETCH (BODY[] {2+}\r\nhi\r\n)"} << none << qint64(-1);
        QTest::newRow("two literals in one FETCH")
            << QByteArray("* 2 FETCH (BODY[HEADER] {3}\r\nabc BODY[TEXT] {2}\r\nxy)\r\nA0002 OK\r\n") << budget()
            << L{"U|2 FETCH (BODY[HEADER] {3}\r\nabc\r\n BODY[TEXT] {2}\r\nxy\r\n)", "L|A0002 OK"} << none
            << qint64(-1);
        // Nothing lies between the announcement's CR LF and the one that follows the literal's
        // bytes, so both stand side by side before the ")".
        QTest::newRow("zero-length literal") << QByteArray("* 3 FETCH (BODY[] {0}\r\n)\r\n") << budget()
                                             << L{"U|3 FETCH (BODY[] {0}\r\n\r\n)"} << none << qint64(-1);
        // The four bytes are NUL, 0xff, CR and LF. The NUL is added through QByteArray(1, '\0')
        // because a QByteArray made from a plain string literal ends at the first NUL.
        QTest::newRow("NUL and 8-bit bytes inside a literal")
            << (QByteArray("* 4 FETCH (BODY[] {4}\r\n") + QByteArray(1, '\0') + "\xff\r\n)\r\n") << budget()
            << L{QByteArray("U|4 FETCH (BODY[] {4}\r\n") + QByteArray(1, '\0') + "\xff\r\n\r\n)"} << none
            << qint64(-1);
        // Were the data "{9}" taken for an announcement, the next nine bytes, "* 6 EXIST", would
        // vanish into a literal. The line after the data is empty, so the first unit ends with the
        // joining CR LF.
        QTest::newRow("literal data that looks like an announcement is data")
            << QByteArray("* 5 FETCH (BODY[] {3}\r\n{9}\r\n* 6 EXISTS\r\n") << budget()
            << L{"U|5 FETCH (BODY[] {3}\r\n{9}\r\n", "U|6 EXISTS"} << none << qint64(-1);
        // Taking {5} for a literal here would swallow "* 1 E" from the next line.
        QTest::newRow("a tagged line ending in a count carries no literal")
            << QByteArray("A0001 OK {5}\r\n* 1 EXISTS\r\n") << budget() << L{"L|A0001 OK {5}", "U|1 EXISTS"}
            << none << qint64(-1);
        // A literal needs digits between the braces and nothing but white space after them; the
        // last line fails on " tail".
        QTest::newRow("braces that announce nothing")
            << QByteArray("* OK {abc}\r\n* OK {}\r\n* OK {-1}\r\n* OK {5} tail\r\n") << budget()
            << L{"U|OK {abc}", "U|OK {}", "U|OK {-1}", "U|OK {5} tail"} << none << qint64(-1);
        QTest::newRow("blank after the announcement still announces")
            << QByteArray("* 1 FETCH (X {2} \r\nab)\r\n") << budget() << L{"U|1 FETCH (X {2} \r\nab\r\n)"} << none
            << qint64(-1);
        // The line is over 20,000 bytes long, so the line limit is raised to 65536; the default of
        // 4096 would refuse it before nesting mattered.
        QTest::newRow("10,000 nested parentheses are only bytes")
            << (QByteArray("* ") + QByteArray(10000, '(') + QByteArray(10000, ')') + "\r\n") << budget(1 << 16)
            << L{"U|" + QByteArray(10000, '(') + QByteArray(10000, ')')} << none << qint64(-1);
        const QByteArray nul(1, '\0');
        QTest::newRow("NUL inside a quoted string")
            << ("* LIST () \"/\" \"a" + nul + "b\"\r\n") << budget() << L{"U|LIST () \"/\" \"a" + nul + "b\""} << none
            << qint64(-1);
        QTest::newRow("unterminated quote") << QByteArray("* OK \"abc\r\n") << budget() << L{"U|OK \"abc"} << none
                                            << qint64(-1);
        QTest::newRow("8-bit bytes in atoms") << QByteArray("* OK caf\xc3\xa9 \xff\r\n") << budget()
                                              << L{"U|OK caf\xc3\xa9 \xff"} << none << qint64(-1);
        // Two of five bytes have come, which is a state of waiting: no unit, but no failure
        // either.
        QTest::newRow("a cut-off literal is not a unit yet") << QByteArray("* 1 FETCH (BODY[] {5}\r\nab") << budget()
                                                             << L{} << none << qint64(-1);

        // Hostile servers: the budgets hold before anything is allocated.
        const QByteArray bigLiteral("* 1 EXISTS\r\n* 1 FETCH (BODY[] {33}\r\n");
        // 33 bytes against a limit of 32. The offset is that of the LF ending the announcement, so
        // the 33 bytes after it play no part in the refusal.
        QTest::newRow("literal over the budget")
            << (bigLiteral + QByteArray(33, 'x')) << budget(4096, 32) << L{"U|1 EXISTS"} << Failure::LiteralTooLarge
            << qint64(bigLiteral.size() - 1);
        // The count does not fit a 64-bit number, so it cannot be compared with a limit and gets a
        // failure kind of its own.
        const QByteArray hugeCount("* 1 FETCH (BODY[] {99999999999999999999}\r\n");
        QTest::newRow("literal count beyond 64 bits")
            << hugeCount << budget() << L{} << Failure::InvalidLiteralLength << qint64(hugeCount.size() - 1);
        const QByteArray overCap("* 1 FETCH (BODY[] {104857601}\r\n");
        QTest::newRow("100 MiB and one byte announced, nothing sent")
            << overCap << budget(4096, 104857600) << L{} << Failure::LiteralTooLarge << qint64(overCap.size() - 1);
        // The first line takes 12 bytes with its CR LF. The second may hold 16, at offsets 12 to
        // 27, so offset 28 is the first byte too many.
        QTest::newRow("line over the budget") << QByteArray("* OK short\r\nA0001 OK this line is too long\r\n")
                                              << budget(16) << L{"U|OK short"} << Failure::LineTooLong
                                              << qint64(12 + 16);
        // The failure comes at the seventeenth "y", without waiting for a line end that would let
        // the buffer grow meanwhile.
        QTest::newRow("line over the budget and no line feed ever")
            << (QByteArray("* OK short\r\n") + QByteArray(40, 'y')) << budget(16) << L{"U|OK short"}
            << Failure::LineTooLong << qint64(12 + 16);
        // Each literal is within its own limit of 1024, but the unit has 36 bytes up to the second
        // announcement, and a CR LF and ten more bytes would make 48 against a limit of 40. The
        // offset, "B {10}\r\n" plus 7, is the LF of that second announcement.
        const QByteArray manyLiterals("* 1 FETCH (A {10}\r\n0123456789 B {10}\r\n0123456789)\r\n");
        QTest::newRow("unit over the budget")
            << manyLiterals << budget(4096, 1024, 40) << L{} << Failure::UnitTooLarge
            << qint64(manyLiterals.indexOf("B {10}\r\n") + 7);
    }

    void readsUnitsWhateverTheSplit()
    {
        QFETCH(QByteArray, input);
        QFETCH(IMAPReaderBudget, budget);
        QFETCH(QList<QByteArray>, units);
        QFETCH(Failure, failure);
        QFETCH(qint64, offset);

        const Outcome whole = replay(input, budget, {});
        QCOMPARE(whole.units, units);
        QCOMPARE(whole.failure, failure);
        // Rows without a failure skip the table's offset; the runs below still compare theirs with
        // this one, which then is -1.
        if (failure != Failure::None)
            QCOMPARE(whole.offset, offset);

        // Running from 1 to size - 1 keeps both pieces non-empty. The comparison is written out so
        // that the message can name the cut.
        for (qsizetype cut = 1; cut < input.size(); ++cut) {
            const Outcome split = replay(input, budget, {cut});
            if (split.units != units || split.failure != failure || split.offset != whole.offset)
                QFAIL(qPrintable(QStringLiteral("different result when split at byte %1").arg(cut)));
        }
        QList<qsizetype> everyByte;
        for (qsizetype cut = 1; cut < input.size(); ++cut)
            everyByte.append(cut);
        const Outcome byBytes = replay(input, budget, everyByte);
        QCOMPARE(byBytes.units, units);
        QCOMPARE(byBytes.failure, failure);
        QCOMPARE(byBytes.offset, whole.offset);
    }

    void holdsALargeLiteralOnlyInItsUnit()
    {
        // A message of a few megabytes arriving as a socket hands it over:
        // its bytes leave the buffer as they come, so the reader never holds
        // the literal twice (once buffered, once in the unit it builds).
        const qsizetype size = 3 * 1024 * 1024 + 17;
        QByteArray literal(size, 'm');
        // Scattered letters among the "m" bytes make a lost, repeated or swapped piece visible in
        // the comparison below.
        for (qsizetype i = 0; i < size; i += 997)
            literal[i] = char('a' + i % 26);
        const QByteArray input = "* 7 FETCH (UID 42 BODY[] {" + QByteArray::number(size) + "}\r\n" + literal
                                 + ")\r\nA0003 OK done\r\n";
        const qsizetype chunk = 64 * 1024;
        IMAPResponseReader reader(budget(4096, 8 * 1024 * 1024, 16 * 1024 * 1024));
        QList<IMAPResponseUnit> units;
        qsizetype mostBuffered = 0;
        for (qsizetype from = 0; from < input.size(); from += chunk) {
            reader.feed(QByteArrayView(input).sliced(from, std::min(chunk, input.size() - from)));
            // Measured before next() takes anything, when the buffer is at its fullest.
            mostBuffered = std::max(mostBuffered, reader.bufferedByteCount());
            // The loop also stops on a failure, which then shows as a missing unit in the count
            // below.
            for (auto result = reader.next(); result.status == IMAPResponseReader::Status::Ready;
                 result = reader.next())
                units.append(result.unit);
            QVERIFY(reader.bufferedByteCount() < chunk);
        }
        // A full chunk already reaches this limit, so a single byte left over from the feed before
        // it would break the check.
        QVERIFY(mostBuffered <= chunk);
        QCOMPARE(units.size(), 2);
        QCOMPARE(units.at(0).bytes, "7 FETCH (UID 42 BODY[] {" + QByteArray::number(size) + "}\r\n" + literal
                                        + "\r\n)");
        QCOMPARE(units.at(1).bytes, QByteArray("A0003 OK done"));
        // Made once at its announcement: no doubling, no copy for the ")".
        QVERIFY(units.at(0).bytes.capacity() - units.at(0).bytes.size() < 4096);
    }

    void staysFailedUntilReset()
    {
        IMAPResponseReader reader(budget(8));
        // "A0001 OK" fills the 8 bytes allowed, and the blank after it is one too many.
        reader.feed("A0001 OK far too long\r\n");
        QCOMPARE(reader.next().status, IMAPResponseReader::Status::Failed);
        // A well-formed line after the failure is not read: the place where a new line starts is
        // no longer known.
        reader.feed("* 1 EXISTS\r\n");
        QCOMPARE(reader.next().status, IMAPResponseReader::Status::Failed);
        reader.reset();
        reader.feed("* 1\r\n");
        const auto result = reader.next();
        QCOMPARE(result.status, IMAPResponseReader::Status::Ready);
        // Exactly "1" shows that reset() dropped what was left of both earlier feeds.
        QCOMPARE(result.unit.bytes, QByteArray("1"));
    }

    // The results have three forms: the count, -1 where the line announces no literal, and -2
    // where it announces one too large for a signed 64-bit number.
    void trailingLiteralCount_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<qint64>("count");
        QTest::newRow("plain") << QByteArray("1 FETCH (BODY[] {5}") << qint64(5);
        QTest::newRow("non-synchronising") << QByteArray("X {12+}") << qint64(12);
        QTest::newRow("trailing white space") << QByteArray("X {7}\t \r") << qint64(7);
        QTest::newRow("zero") << QByteArray("{0}") << qint64(0);
        QTest::newRow("letters") << QByteArray("X {a5}") << qint64(-1);
        QTest::newRow("empty") << QByteArray("X {}") << qint64(-1);
        QTest::newRow("minus") << QByteArray("X {-5}") << qint64(-1);
        QTest::newRow("text after the brace") << QByteArray("X {5} Y") << qint64(-1);
        QTest::newRow("no opening brace") << QByteArray("X 5}") << qint64(-1);
        // 2^63 - 1 still fits; the next row is one more and gives -2.
        QTest::newRow("largest 64-bit count") << QByteArray("{9223372036854775807}") << qint64(9223372036854775807);
        QTest::newRow("one past 64 bits") << QByteArray("{9223372036854775808}") << qint64(-2);
    }

    void trailingLiteralCount()
    {
        QFETCH(QByteArray, line);
        QFETCH(qint64, count);
        QCOMPARE(IMAPResponseReader::trailingLiteralCount(line), count);
    }
};

ORVANE_TEST_CLASS(IMAPResponseReaderTests)
#include "IMAPResponseReaderTests.moc"

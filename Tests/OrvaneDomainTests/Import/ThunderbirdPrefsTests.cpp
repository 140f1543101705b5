#include "TestRegistry.h"

#include "OrvaneDomain/Import/MailStoreCount.h"
#include "OrvaneDomain/Import/ThunderbirdPrefs.h"

#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

// The values of `bytes` read in two pieces split at `split`.
QHash<QString, QString> readSplit(const QByteArray &bytes, qsizetype split)
{
    ThunderbirdPrefsReader reader;
    reader.feed(QByteArrayView(bytes).first(split));
    reader.feed(QByteArrayView(bytes).sliced(split));
    return reader.finish();
}

qint64 countSplit(const QByteArray &bytes, qsizetype split)
{
    MboxMessageCounter counter;
    counter.feed(QByteArrayView(bytes).first(split));
    counter.feed(QByteArrayView(bytes).sliced(split));
    return counter.count();
}

} // namespace

class ThunderbirdPrefsTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void userPrefLinesAreRead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("key"); // empty: no value read
        QTest::addColumn<QString>("value");
        QTest::newRow("string") << "user_pref(\"mail.server.server1.type\", \"imap\");\n"_ba
                                << u"mail.server.server1.type"_s << u"imap"_s;
        QTest::newRow("integer") << "user_pref(\"mail.server.server1.port\", 993);\n"_ba
                                 << u"mail.server.server1.port"_s << u"993"_s;
        QTest::newRow("negative integer") << "user_pref(\"a\", -1);\n"_ba << u"a"_s << u"-1"_s;
        QTest::newRow("boolean") << "user_pref(\"a\", false);\n"_ba << u"a"_s << u"false"_s;
        QTest::newRow("blanks everywhere") << "  user_pref ( \"a\" ,\t\"b\" ) ; \n"_ba << u"a"_s << u"b"_s;
        QTest::newRow("crlf") << "user_pref(\"a\", \"b\");\r\n"_ba << u"a"_s << u"b"_s;
        QTest::newRow("no final line break") << "user_pref(\"a\", \"b\");"_ba << u"a"_s << u"b"_s;
        QTest::newRow("trailing comment") << "user_pref(\"a\", \"b\"); // note\n"_ba << u"a"_s << u"b"_s;
        QTest::newRow("escaped quote and backslash")
            << "user_pref(\"a\", \"C:\\\\Mail \\\"x\\\"\");\n"_ba << u"a"_s << u"C:\\Mail \"x\""_s;
        QTest::newRow("escaped line break") << "user_pref(\"a\", \"one\\ntwo\");\n"_ba << u"a"_s << u"one\ntwo"_s;
        QTest::newRow("unicode escape") << "user_pref(\"a\", \"Ren\\u00e9e\");\n"_ba << u"a"_s << u"Renée"_s;
        QTest::newRow("surrogate pair") << "user_pref(\"a\", \"\\ud83d\\ude00\");\n"_ba << u"a"_s << u"😀"_s;
        QTest::newRow("lone surrogate") << "user_pref(\"a\", \"\\ud83dx\");\n"_ba << u"a"_s << u"\uFFFDx"_s;
        QTest::newRow("raw utf-8") << "user_pref(\"a\", \"Zoë Ångström\");\n"_ba << u"a"_s << u"Zoë Ångström"_s;
        QTest::newRow("single quotes") << "user_pref('a', 'it\\'s');\n"_ba << u"a"_s << u"it's"_s;
        QTest::newRow("comment line") << "// user_pref(\"a\", \"b\");\n"_ba << QString() << QString();
        QTest::newRow("other statement") << "pref(\"a\", \"b\");\n"_ba << QString() << QString();
        QTest::newRow("no semicolon") << "user_pref(\"a\", \"b\")\n"_ba << QString() << QString();
        QTest::newRow("unterminated string") << "user_pref(\"a\", \"b);\n"_ba << QString() << QString();
        QTest::newRow("missing value") << "user_pref(\"a\");\n"_ba << QString() << QString();
        QTest::newRow("bare word value") << "user_pref(\"a\", imap);\n"_ba << QString() << QString();
        QTest::newRow("bad hex escape") << "user_pref(\"a\", \"\\u00zz\");\n"_ba << QString() << QString();
        QTest::newRow("text after statement") << "user_pref(\"a\", \"b\"); x\n"_ba << QString() << QString();
        QTest::newRow("line break inside string") << "user_pref(\"a\", \"b\nc\");\n"_ba << QString() << QString();
    }
    void userPrefLinesAreRead()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QHash<QString, QString> expected;
        if (!key.isEmpty())
            expected.insert(key, value);
        for (qsizetype split = 0; split <= bytes.size(); ++split)
            QVERIFY2(readSplit(bytes, split) == expected, qPrintable(u"split at %1"_s.arg(split)));
    }

    void laterLinesWinAndOverlongLinesAreDropped()
    {
        ThunderbirdPrefsReader reader;
        reader.feed("user_pref(\"a\", \"first\");\nuser_pref(\"a\", \"second\");\n");
        // A line past the budget is dropped whole, however it arrives, and
        // the next line is read as usual.
        const QByteArray huge = "user_pref(\"big\", \"" + QByteArray(ThunderbirdPrefsReader::maximumLineLength, 'x');
        reader.feed(huge.first(10));
        reader.feed(huge.sliced(10));
        reader.feed("\");\nuser_pref(\"b\", 1);\n");
        const QHash<QString, QString> values = reader.finish();
        QCOMPARE(values, (QHash<QString, QString>{{u"a"_s, u"second"_s}, {u"b"_s, u"1"_s}}));
    }

    void mboxSeparatorsAreCounted_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("count");
        QTest::newRow("empty") << QByteArray() << qint64(0);
        QTest::newRow("one message") << "From a@b Sat Jan  1 00:00:00 2000\nSubject: x\n\nbody\n"_ba << qint64(1);
        QTest::newRow("two messages") << "From a\n\nx\n\nFrom b\n\ny\n"_ba << qint64(2);
        QTest::newRow("escaped body line") << "From a\n\n>From the start\n>>From b\n"_ba << qint64(1);
        QTest::newRow("mid-line") << "From a\n\nsaid From here\n"_ba << qint64(1);
        QTest::newRow("no space") << "From a\n\nFromage\nFrom\n"_ba << qint64(1);
        QTest::newRow("lower case") << "From a\n\nfrom b\n"_ba << qint64(1);
        QTest::newRow("crlf lines") << "From a\r\n\r\nx\r\nFrom b\r\n"_ba << qint64(2);
        QTest::newRow("indented") << "From a\n From b\n"_ba << qint64(1);
        QTest::newRow("ends on a separator") << "From a\n\nFrom "_ba << qint64(2);
        QTest::newRow("ends short of one") << "From a\n\nFrom"_ba << qint64(1);
    }
    void mboxSeparatorsAreCounted()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, count);
        for (qsizetype split = 0; split <= bytes.size(); ++split)
            QVERIFY2(countSplit(bytes, split) == count, qPrintable(u"split at %1"_s.arg(split)));
    }
};

ORVANE_TEST_CLASS(ThunderbirdPrefsTests)
#include "ThunderbirdPrefsTests.moc"

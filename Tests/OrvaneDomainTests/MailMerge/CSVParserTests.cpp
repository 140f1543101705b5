#include "TestRegistry.h"

#include "OrvaneDomain/MailMerge/CSVParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

QString failure(const QString &text, bool validated)
{
    try {
        validated ? CSVParser::parseValidated(text) : CSVParser::parse(text);
    } catch (const CSVParser::ParseError &error) {
        return error.description();
    }
    return u"ok"_s;
}

// The rows as "name=value|name=value" lines, in column order.
QStringList flattened(const QList<RecipientRow> &rows)
{
    QStringList lines;
    for (const RecipientRow &row : rows) {
        QStringList pairs;
        for (const auto &[key, value] : row)
            pairs.append(key + u'=' + value);
        lines.append(pairs.join(u'|'));
    }
    return lines;
}

// Runs Python with `script`, which gets the folder as sys.argv[1].
QByteArray python(const QString &script, const QString &folder)
{
    QProcess process;
    process.start(u"python3"_s, {u"-c"_s, script, folder});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        qWarning("%s", process.readAllStandardError().constData());
    return process.readAllStandardOutput();
}

} // namespace

class CSVParserTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parsesTheDialect_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("header only") << u"email,name"_s << QStringList();
        QTest::newRow("CRLF with a final one") << u"email,name\r\nx@y,A\r\n"_s << QStringList{u"email=x@y|name=A"_s};
        QTest::newRow("blank lines skipped") << u"email\n\n\nx@y\n\n"_s << QStringList{u"email=x@y"_s};
        QTest::newRow("other line breaks")
            << u"email\u2028a@b\u0085c@d\u000Be@f\u000Cg@h"_s
            << QStringList{u"email=a@b"_s, u"email=c@d"_s, u"email=e@f"_s, u"email=g@h"_s};
        QTest::newRow("spaces stay") << u"email, name\nx@y, A "_s << QStringList{u"email=x@y| name= A "_s};
        QTest::newRow("quoted comma and quote")
            << u"email,name\nx@y,\"Doe, \"\"JJ\"\"\""_s << QStringList{u"email=x@y|name=Doe, \"JJ\""_s};
        QTest::newRow("quotes inside a field") << u"a,b\nab\"c,d\"ef,x"_s << QStringList{u"a=abc,def|b=x"_s};
        QTest::newRow("two and four quotes") << u"a,b\n\"\",\"\"\"\""_s << QStringList{u"a=|b=\""_s};
        QTest::newRow("doubled quote outside quotes") << u"a\nx\"\"y"_s << QStringList{u"a=xy"_s};
        QTest::newRow("trailing comma") << u"a,b\nx,"_s << QStringList{u"a=x|b="_s};
        QTest::newRow("unclosed quote runs to the end") << u"a\n\"x,y"_s << QStringList{u"a=x,y"_s};
        // A quote with a combining mark is one character, not a quote.
        QTest::newRow("quote with a combining mark") << u"a,b\n\"\u0301x,y"_s << QStringList{u"a=\"\u0301x|b=y"_s};
        QTest::newRow("byte-order mark kept") << u"\uFEFFemail\nx@y"_s << QStringList{u"\uFEFFemail=x@y"_s};
        // Spreadsheet programs quote a cell of several lines and end their
        // records with CR LF; the cell's own breaks, blank ones too, stay.
        QTest::newRow("quoted line breaks stay in the field")
            << u"email,note\r\nx@y,\"one,\ntwo\"\r\nz@w,\"a\r\n\r\nb\"\"c\"\"\"\r\n"_s
            << QStringList{u"email=x@y|note=one,\ntwo"_s, u"email=z@w|note=a\r\n\r\nb\"c\""_s};
        QTest::newRow("quote reopened after a multi-line field")
            << u"a,b\n\"x\ny\",\"p\nq\"\n1,2"_s << QStringList{u"a=x\ny|b=p\nq"_s, u"a=1|b=2"_s};
        // An inch mark opens quoting mid-field, and a quote nothing closes
        // stays open only to its line's end: neither swallows later rows.
        QTest::newRow("quote opened mid-field ends with its line")
            << u"email,item\nx@y,24\" screen\nz@w,7\" tablet"_s
            << QStringList{u"email=x@y|item=24 screen"_s, u"email=z@w|item=7 tablet"_s};
        QTest::newRow("quote nothing closes ends with its line")
            << u"email,name\nx@y,\"Bob\nz@w,Ann"_s << QStringList{u"email=x@y|name=Bob"_s, u"email=z@w|name=Ann"_s};
        // The commas a spreadsheet leaves for columns it once used.
        QTest::newRow("unnamed columns")
            << u"email,name,,\r\nx@y,A,,\r\nz@w,B,1,2\r\n"_s << QStringList{u"email=x@y|name=A|="_s, u"email=z@w|name=B|=1"_s};
        QTest::newRow("column order kept") << u"zeta,alpha,email\n1,2,3"_s << QStringList{u"zeta=1|alpha=2|email=3"_s};
    }
    void parsesTheDialect()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, rows);
        QCOMPARE(flattened(CSVParser::parse(text)), rows);
    }

    void reportsItsErrors_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("validated");
        QTest::addColumn<QString>("error");
        const QString missing = u"CSV must have an 'email' column (case-insensitive)."_s;
        QTest::newRow("blank line not counted")
            << u"email,name\r\nx@y,A\r\n\r\nz@w,B,C"_s << false << u"Malformed CSV at line 3."_s;
        QTest::newRow("too few") << u"email,name\nx@y"_s << false << u"Malformed CSV at line 2."_s;
        QTest::newRow("spaces-only line") << u"email,name\n   "_s << false << u"Malformed CSV at line 2."_s;
        // A record is numbered by its first line, its field's lines counted.
        QTest::newRow("after a multi-line field")
            << u"email,note\nx@y,\"one\n\ntwo\"\nz@w"_s << false << u"Malformed CSV at line 4."_s;
        QTest::newRow("a column named twice") << u"email,email\nx@y,z@w"_s << false << u"Malformed CSV at line 1."_s;
        QTest::newRow("empty") << QString() << true << missing;
        QTest::newRow("header alone") << u"email,name"_s << true << missing;
        QTest::newRow("leading space") << u" email\nx@y"_s << true << missing;
        QTest::newRow("E-mail") << u"E-mail\nx@y"_s << true << missing;
        QTest::newRow("behind a byte-order mark") << u"\uFEFFemail\nx@y"_s << true << missing;
        QTest::newRow("Email") << u"Email\nx@y"_s << true << u"ok"_s;
        QTest::newRow("EMAIL") << u"name,EMAIL\nA,x@y"_s << true << u"ok"_s;
    }
    void reportsItsErrors()
    {
        QFETCH(QString, text);
        QFETCH(bool, validated);
        QFETCH(QString, error);
        QCOMPARE(failure(text, validated), error);
    }

    // A file written by Python's csv module reads as csv.DictReader reads
    // it, a cell of several lines included, also in the utf-8-sig form
    // spreadsheet programs write once the strict decoder has dropped the
    // byte-order mark.
    void readsWhatPythonWrites()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QByteArray expected = python(
            uR"(import csv, json, sys, os
rows = [{"email": "jj@example.org", "name": 'Doe, "JJ"', "company": ""},
        {"email": "ann@example.org", "name": "", "company": "Ünïcode Ltd,\nBuilding 2\n\n"}]
for name, encoding in (("plain.csv", "utf-8"), ("sig.csv", "utf-8-sig")):
    with open(os.path.join(sys.argv[1], name), "w", newline="", encoding=encoding) as f:
        w = csv.DictWriter(f, fieldnames=["email", "name", "company"])
        w.writeheader()
        w.writerows(rows)
with open(os.path.join(sys.argv[1], "sig.csv"), newline="", encoding="utf-8-sig") as f:
    print(json.dumps(list(csv.DictReader(f))))
)"_s,
            folder.path());
        const QJsonArray pythonRows = QJsonDocument::fromJson(expected).array();
        QCOMPARE(pythonRows.size(), 2);
        for (const QString &name : {u"plain.csv"_s, u"sig.csv"_s}) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            QCOMPARE(bytes.startsWith("\xEF\xBB\xBF"), name == u"sig.csv");
            QVERIFY(bytes.contains("\r\n"));
            QStringDecoder decoder(QStringDecoder::Utf8);
            const QString text = decoder(bytes);
            QVERIFY(!decoder.hasError());
            const QList<RecipientRow> rows = CSVParser::parseValidated(text);
            QCOMPARE(rows.size(), pythonRows.size());
            for (qsizetype i = 0; i < rows.size(); ++i) {
                const QJsonObject object = pythonRows.at(i).toObject();
                QCOMPARE(rows.at(i).size(), object.size());
                for (const auto &[key, value] : rows.at(i))
                    QCOMPARE(value, object.value(key).toString());
            }
        }
    }
};

ORVANE_TEST_CLASS(CSVParserTests)
#include "CSVParserTests.moc"

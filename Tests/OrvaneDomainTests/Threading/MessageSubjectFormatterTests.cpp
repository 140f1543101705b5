#include "TestRegistry.h"

#include "OrvaneDomain/Threading/MessageSubjectFormatter.h"

#include <QTest>

#include <optional>

using namespace orvane;

Q_DECLARE_METATYPE(std::optional<int>)

namespace {
const QString kEmDash = QString(QChar(0x2014));
const QString kEllipsis = QString(QChar(0x2026));
} // namespace

class MessageSubjectFormatterTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void displaySubject_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<std::optional<int>>("budget");
        QTest::addColumn<QString>("expected");
        const std::optional<int> none;

        QTest::newRow("bar tagline") << "Your weekly summary | Northwind News" << none << "Your weekly summary";
        QTest::newRow("em dash tagline") << "Quarterly results " + kEmDash + " Investor Relations" << none
                                         << "Quarterly results";
        QTest::newRow("last hyphen only") << "Invoice - March - Contoso Ltd" << none << "Invoice - March";
        QTest::newRow("capitals stay") << "Server maintenance tonight - IT" << none
                                       << "Server maintenance tonight - IT";
        QTest::newRow("no letters stay") << "Order 1234 - 5678" << none << "Order 1234 - 5678";
        QTest::newRow("five words or more stay") << "Lunch - see you at the usual place today" << none
                                                 << "Lunch - see you at the usual place today";
        QTest::newRow("bar tried before hyphen") << "Weekly digest | 2024 - Northwind Team" << none << "Weekly digest";
        QTest::newRow("dash without space after") << "Update -" << none << "Update -";
        QTest::newRow("only spaces come back untrimmed") << "   " << none << "   ";
        QTest::newRow("blank cut like any text") << "   " << std::optional<int>(2) << QString(" ") + kEllipsis;
        QTest::newRow("empty") << "" << none << "";
        QTest::newRow("empty with budget") << "" << std::optional<int>(3) << "";
        QTest::newRow("trimmed without tagline") << "  Hello there \n" << none << "Hello there";
        QTest::newRow("leading separator never splits") << "- Northwind" << none << "- Northwind";
        QTest::newRow("trailing bar never splits") << "Northwind |" << none << "Northwind |";
        QTest::newRow("one segment removed") << "A - B Corp - C Corp" << none << "A - B Corp";
        QTest::newRow("bar fails, hyphen tried over whole text")
            << "Status | ALL GOOD - Daily Deals" << none << "Status | ALL GOOD";
        QTest::newRow("en dash is no separator") << QString("Report ") + QChar(0x2013) + " Daily Deals" << none
                                                 << QString("Report ") + QChar(0x2013) + " Daily Deals";
        QTest::newRow("40 characters, 4 words stripped")
            << "Subject - " + QString("abcdefghi abcdefghi abcdefghi abcdefghij") << none << "Subject";
        QTest::newRow("41 characters stay") << "Subject - " + QString("abcdefghi abcdefghi abcdefghi abcdefghijk")
                                            << none << "Subject - abcdefghi abcdefghi abcdefghi abcdefghijk";
        QTest::newRow("5 words stay") << "Subject - a b c d e" << none << "Subject - a b c d e";
        // 40 user-perceived characters written with 80 code units.
        QTest::newRow("combining marks count once")
            << "Subject - " + QString("e\u0301").repeated(40) << none << "Subject";
        QTest::newRow("hyphen carrying a combining mark is no separator")
            << QString("Note -\u0301 Daily Deals") << none << QString("Note -\u0301 Daily Deals");

        QTest::newRow("budget 8") << "Project kickoff" << std::optional<int>(8) << "Project" + kEllipsis;
        QTest::newRow("budget keeps space at the cut") << "Project kickoff" << std::optional<int>(9)
                                                       << "Project " + kEllipsis;
        QTest::newRow("budget equal to length") << "Project kickoff" << std::optional<int>(15) << "Project kickoff";
        QTest::newRow("budget one below length") << "Project kickoff" << std::optional<int>(14)
                                                 << "Project kicko" + kEllipsis;
        QTest::newRow("budget 1") << "Project kickoff" << std::optional<int>(1) << kEllipsis;
        QTest::newRow("budget 0") << "Project kickoff" << std::optional<int>(0) << "Project kickoff";
        QTest::newRow("negative budget") << "Project kickoff" << std::optional<int>(-3) << "Project kickoff";
        QTest::newRow("budget applies after stripping") << "Your weekly summary | Northwind News"
                                                        << std::optional<int>(10) << "Your week" + kEllipsis;
        QTest::newRow("budget never splits an emoji sequence")
            << QString("Hi \U0001F469\u200D\U0001F4BB team") << std::optional<int>(5)
            << QString("Hi \U0001F469\u200D\U0001F4BB") + kEllipsis;
    }

    void displaySubject()
    {
        QFETCH(QString, subject);
        QFETCH(std::optional<int>, budget);
        QFETCH(QString, expected);
        QCOMPARE(MessageSubjectFormatter::displaySubject(subject, budget), expected);
    }

    void taglineTestNeedsBothSegments()
    {
        QVERIFY(!MessageSubjectFormatter::shouldStripTrailingTagline(QString(), QStringLiteral("Northwind")));
        QVERIFY(!MessageSubjectFormatter::shouldStripTrailingTagline(QStringLiteral("Hello"), QString()));
        QVERIFY(MessageSubjectFormatter::shouldStripTrailingTagline(QStringLiteral("Hello"), QStringLiteral("Acme x")));
        QVERIFY(!MessageSubjectFormatter::shouldStripTrailingTagline(QStringLiteral("Hello"), QStringLiteral("ACME")));
    }
};

ORVANE_TEST_CLASS(MessageSubjectFormatterTests)
#include "MessageSubjectFormatterTests.moc"

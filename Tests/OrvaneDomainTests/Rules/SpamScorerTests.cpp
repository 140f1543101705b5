#include "TestRegistry.h"

#include "OrvaneDomain/Rules/SpamScorer.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace orvane;
using namespace Qt::StringLiterals;

class SpamScorerTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row changes one thing of a plain message (or all of them).
    void scoresAddUpInSinglePrecision_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("name"); // "-": none
        QTest::addColumn<QString>("subject"); // "-": none
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("to");
        QTest::addColumn<float>("expected");
        const QString from = u"anna@example.org"_s;
        const QStringList to{u"bob@example.org"_s};
        const QString subject = u"Lunch on Friday"_s;
        const QString body = u"See you at noon."_s;
        const QString sixPhrases = u"Act now, buy now, risk free, make money, cash bonus, viagra"_s;
        const QString tenLinks = QStringList(10, u"http://x.example"_s).join(u' ');
        auto row = [&](const char *name, QString f, QString n, QString s, QString b, QStringList t, float score) {
            QTest::newRow(name) << f << n << s << b << t << score;
        };
        row("plain", from, u"Anna"_s, subject, body, to, 0.0f);
        row("no To", from, u"Anna"_s, subject, body, {}, 0.1f);
        row("one phrase in the body", from, u"-"_s, subject, u"Please ACT NOW."_s, to, 0.12f);
        row("one phrase ten times", from, u"-"_s, subject, QString(u"act now "_s).repeated(10), to, 0.12f);
        row("phrase inside a longer word", from, u"-"_s, u"Pharmacyland"_s, body, to, 0.12f);
        row("six phrases stop at five", from, u"-"_s, subject, sixPhrases, to, 0.6f);
        row("ten capitals", from, u"-"_s, u"ABCDEFGHIJ"_s, body, to, 0.0f);
        row("eleven capitals", from, u"-"_s, u"ABCDEFGHIJK"_s, body, to, 0.15f);
        row("eleven digits shout too", from, u"-"_s, u"12345678901"_s, body, to, 0.15f);
        row("ten accented capitals in twenty code units", from, u"-"_s, QString(u"E\u0301"_s).repeated(10), body,
            to, 0.0f);
        row("no subject", from, u"-"_s, u"-"_s, body, to, 0.0f);
        row("Act Now!!!", from, u"-"_s, u"Act Now!!!"_s, body, to, 0.22f);
        row("nine-digit local part", u"123456789@example.org"_s, u"-"_s, subject, body, to, 0.15f);
        row("eight-digit local part", u"12345678@example.org"_s, u"-"_s, subject, body, to, 0.0f);
        row("non-ASCII digits count", u"١٢٣٤٥٦٧٨٩@example.org"_s, u"-"_s, subject, body, to, 0.15f);
        // A sender's address is the sender's to write: one of a million
        // characters is read in one pass, not once per character.
        row("long numeric local part", QString(1000000, u'7') + u"@example.org"_s, u"-"_s, subject, body, to, 0.15f);
        row("name with the sender's own domain", from, u"anna@EXAMPLE.org"_s, subject, body, to, 0.0f);
        row("name with another domain", from, u"service@bank.example"_s, subject, body, to, 0.1f);
        row("name without @", from, u"Your Bank Security Team"_s, subject, body, to, 0.0f);
        row("name with the domain after a partial match", u"x@abac"_s, u"ababac@home"_s, subject, body, to, 0.0f);
        // Nor is a long domain sought through a long display name once for
        // every place it could start.
        row("long name and domain", u"x@b"_s + QString(1000000, u'a'), QString(2000000, u'a') + u'@', subject, body,
            to, 0.1f);
        row("eleven links", from, u"-"_s, subject, tenLinks + u" HTTPS://y"_s, to, 0.15f);
        row("ten links", from, u"-"_s, subject, tenLinks, to, 0.0f);
        row("every signal", u"1234567890@spam.example"_s, u"support@bank.example"_s, u"ACT NOW!!! YOU'VE WON"_s,
            sixPhrases + u' ' + tenLinks + u" http"_s, {}, 1.0f);
    }
    void scoresAddUpInSinglePrecision()
    {
        QFETCH(QString, from);
        QFETCH(QString, name);
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QFETCH(QStringList, to);
        QFETCH(float, expected);
        auto given = [](const QString &text) { return text == u"-"_s ? std::nullopt : std::optional(text); };
        const float score = SpamScorer().score(from, given(name), given(subject), body, to);
        QVERIFY2(std::fabs(score - expected) < 1e-6f, qPrintable(QString::number(double(score), 'g', 9)));
    }

    void scoresMapToLevels_data()
    {
        QTest::addColumn<float>("score");
        QTest::addColumn<QString>("level");
        QTest::newRow("0.29") << 0.29f << u"clean"_s;
        QTest::newRow("0.3") << 0.3f << u"suspicious"_s;
        QTest::newRow("0.59") << 0.59f << u"suspicious"_s;
        QTest::newRow("0.6") << 0.6f << u"likelySpam"_s;
        QTest::newRow("1.0") << 1.0f << u"likelySpam"_s;
        QTest::newRow("above 1") << 1.5f << u"clean"_s;
        QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << u"clean"_s;
    }
    void scoresMapToLevels()
    {
        QFETCH(float, score);
        QFETCH(QString, level);
        QCOMPARE(toString(SpamScorer::level(score)), level);
        QCOMPARE(fromString<SpamScorer::SpamLevel>(level), std::optional(SpamScorer::level(score)));
    }
};

ORVANE_TEST_CLASS(SpamScorerTests)
#include "SpamScorerTests.moc"

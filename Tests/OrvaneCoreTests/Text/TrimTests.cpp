#include "TestRegistry.h"

#include "OrvaneCore/Text/Trim.h"

#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

// The one trimming walk every caller shares, under the predicates they use.
class TrimTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dropsOnlyWhatThePredicateNamesAtEitherEnd_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString nbsp(QChar(0x00A0));
        const QString ideographic(QChar(0x3000));
        const QString rocket = u"\U0001F680"_s;
        QTest::newRow("blanks: spaces and tabs") << u"blank"_s << u" \t a b \t "_s << u"a b"_s;
        QTest::newRow("blanks: every space separator") << u"blank"_s << nbsp + ideographic + u"x"_s + nbsp << u"x"_s;
        QTest::newRow("blanks: line breaks stay") << u"blank"_s << u"\n x \r\n"_s << u"\n x \r\n"_s;
        QTest::newRow("blanks: all blank is empty") << u"blank"_s << u" \t "_s << QString();
        QTest::newRow("blanks: empty stays empty") << u"blank"_s << QString() << QString();
        QTest::newRow("blanks: inside is kept") << u"blank"_s << u"a \t b"_s << u"a \t b"_s;
        QTest::newRow("space or tab: a no-break space stays") << u"spaceOrTab"_s << nbsp + u" a\t"_s << nbsp + u" a"_s;
        QTest::newRow("whitespace: line breaks go too") << u"space"_s << u"\r\n\t a \u2029"_s << u"a"_s;
        QTest::newRow("pair at the start stays whole") << u"notRocket"_s << rocket + u" a"_s << rocket;
        QTest::newRow("pair dropped whole at both ends") << u"rocket"_s << rocket + u"a"_s + rocket << u"a"_s;
        QTest::newRow("a lone high surrogate is one unit") << u"rocket"_s << QString(QChar(0xD83D)) + u"a"_s
                                                           << QString(QChar(0xD83D)) + u"a"_s;
    }

    void dropsOnlyWhatThePredicateNamesAtEitherEnd()
    {
        QFETCH(QString, rule);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const auto isRocket = [](char32_t c) { return c == U'\U0001F680'; };
        QString result;
        if (rule == u"blank"_s)
            result = text::trimmedBy(text, text::isHorizontalBlank);
        else if (rule == u"spaceOrTab"_s)
            result = text::trimmedBy(text, text::isSpaceOrTab);
        else if (rule == u"space"_s)
            result = text::trimmedBy(text, [](char32_t c) { return QChar::isSpace(c); });
        else if (rule == u"rocket"_s)
            result = text::trimmedBy(text, isRocket);
        else
            result = text::trimmedBy(text, [&](char32_t c) { return !isRocket(c); });
        QCOMPARE(result, expected);
    }
};

ORVANE_TEST_CLASS(TrimTests)
#include "TrimTests.moc"

/*
 * Compares text::avatarInitial with the expected first user-perceived character, upper-cased, for
 * a table of texts; Qt Test runs the check once for each row the _data slot adds.
 */
#include "TestRegistry.h"

#include "OrvaneCore/Text/AvatarInitial.h"

#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

// The letter of every initials avatar: one user-perceived character.
class AvatarInitialTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstPerceivedCharacterUpperCased_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("initial");
        QTest::newRow("name") << u"anna Berg"_s << u"A"_s;
        QTest::newRow("address") << u"zed@example.com"_s << u"Z"_s;
        QTest::newRow("precomposed accent") << u"\u00e9mile"_s << u"\u00c9"_s;
        QTest::newRow("combining accent stays with its letter") << u"e\u0301mile"_s << u"E\u0301"_s;
        QTest::newRow("outside the basic plane") << u"\U0001D4D0lpha"_s << u"\U0001D4D0"_s;
        // Two regional indicators make one character here, four UTF-16 units long. Taking one unit
        // or one code point would return a broken half of the flag.
        QTest::newRow("flag is one character") << u"\U0001F1F8\U0001F1EA team"_s << u"\U0001F1F8\U0001F1EA"_s;
        // Upper-casing can lengthen the result, so a caller cannot count on one letter coming
        // back.
        QTest::newRow("sharp s upper-cases to two letters") << u"\u00dfabine"_s << u"SS"_s;
        QTest::newRow("leading space is the character") << u" x"_s << u" "_s;
        // An empty text gives an empty initial, with no fallback letter.
        QTest::newRow("empty") << QString() << QString();
    }

    void firstPerceivedCharacterUpperCased()
    {
        QFETCH(QString, text);
        QFETCH(QString, initial);
        QCOMPARE(text::avatarInitial(text), initial);
    }
};

ORVANE_TEST_CLASS(AvatarInitialTests)
#include "AvatarInitialTests.moc"

#include "TestRegistry.h"

#include "OrvaneCore/Text/UserPerceivedText.h"

#include <QTest>

#include <thread>
#include <vector>

using namespace orvane;

namespace {

const QString kFamily = QString::fromUtf16(u"\U0001F468\u200D\U0001F469\u200D\U0001F467");
const QString kFlags = QString::fromUtf16(u"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA");
const QString kAccent = QStringLiteral("e\u0301");

} // namespace

class UserPerceivedTextTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void boundariesFallBetweenCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<qsizetype>>("boundaries");
        QTest::newRow("empty") << QString() << QList<qsizetype>{0};
        QTest::newRow("ascii") << QStringLiteral("abc") << QList<qsizetype>{0, 1, 2, 3};
        QTest::newRow("ascii CR LF is one") << QStringLiteral("a\r\nb\r") << QList<qsizetype>{0, 1, 3, 4, 5};
        QTest::newRow("CR LF beside a non-ascii letter") << QStringLiteral("\u00e9\r\n") << QList<qsizetype>{0, 1, 3};
        QTest::newRow("combining accent") << kAccent + u'x' << QList<qsizetype>{0, 2, 3};
        QTest::newRow("emoji family joined by ZWJ") << kFamily + u'!' << QList<qsizetype>{0, 8, 9};
        QTest::newRow("flags pair their regional indicators") << kFlags << QList<qsizetype>{0, 4, 8};
        QTest::newRow("skin tone modifier")
            << QString::fromUtf16(u"\U0001F44D\U0001F3FDa") << QList<qsizetype>{0, 4, 5};
        QTest::newRow("Hangul syllable from jamo") << QStringLiteral("\u1100\u1161\u11A8") << QList<qsizetype>{0, 3};
        QTest::newRow("lone surrogate stands alone") << QString(QChar(0xD800)) + u'a' << QList<qsizetype>{0, 1, 2};
    }

    void boundariesFallBetweenCharacters()
    {
        QFETCH(QString, text);
        QFETCH(QList<qsizetype>, boundaries);
        QCOMPARE(perceived::boundaries(text), boundaries);
        QCOMPARE(perceived::count(text), boundaries.size() - 1);
    }

    void prefixKeepsWholeCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("characters");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("cut ascii") << QStringLiteral("abcdef") << qsizetype(3) << QStringLiteral("abc");
        QTest::newRow("exact length is whole") << QStringLiteral("abc") << qsizetype(3) << QStringLiteral("abc");
        QTest::newRow("shorter is whole") << QStringLiteral("ab") << qsizetype(5) << QStringLiteral("ab");
        QTest::newRow("zero") << QStringLiteral("ab") << qsizetype(0) << QString();
        QTest::newRow("CR LF not split") << QStringLiteral("a\r\nb") << qsizetype(2) << QStringLiteral("a\r\n");
        QTest::newRow("accent not split") << kAccent + kAccent << qsizetype(1) << kAccent;
        QTest::newRow("family not split") << kFamily + kFamily << qsizetype(1) << kFamily;
        QTest::newRow("flag not split") << kFlags << qsizetype(1) << kFlags.left(4);
    }

    void prefixKeepsWholeCharacters()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, characters);
        QFETCH(QString, prefix);
        QCOMPARE(perceived::prefix(text, characters), prefix);
    }

    // Each thread walks with its own iterator: threads counting at once
    // must not see each other's text.
    void threadsCountAtOnce()
    {
        const QString mixed = (kAccent + kFamily + QStringLiteral("abc") + kFlags).repeated(200);
        const qsizetype expected = 7 * 200;
        std::vector<qsizetype> counts(4, 0);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < counts.size(); ++t) {
            threads.emplace_back([&, t] {
                const QString own = mixed + QString(int(t), u'x');
                for (int round = 0; round < 200; ++round)
                    counts[t] = perceived::count(own) == expected + qsizetype(t) ? counts[t] + 1 : counts[t];
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        for (const qsizetype count : counts)
            QCOMPARE(count, qsizetype(200));
    }
};

ORVANE_TEST_CLASS(UserPerceivedTextTests)
#include "UserPerceivedTextTests.moc"

#include "TestRegistry.h"

#include "OrvaneDomain/Triage/SenderProfile.h"
#include "OrvaneDomain/Triage/TriageScore.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace orvane;
using namespace Qt::StringLiterals;

using Tier = TriageScore::PriorityTier;
Q_DECLARE_METATYPE(TriageScore::PriorityTier)
Q_DECLARE_METATYPE(std::optional<TriageScore::PriorityTier>)
Q_DECLARE_METATYPE(orvane::SenderProfile)

namespace {

const QDateTime recordsNow = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

} // namespace

class TriageRecordsTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tierFollowsTheScore_data()
    {
        QTest::addColumn<float>("score");
        QTest::addColumn<Tier>("tier");
        QTest::newRow("0.8") << 0.8f << Tier::urgent;
        QTest::newRow("1.0") << 1.0f << Tier::urgent;
        QTest::newRow("just below 0.8") << std::nextafter(0.8f, 0.0f) << Tier::important;
        QTest::newRow("0.6") << 0.6f << Tier::important;
        QTest::newRow("0.3") << 0.3f << Tier::normal;
        QTest::newRow("just below 0.3") << std::nextafter(0.3f, 0.0f) << Tier::low;
        QTest::newRow("-1") << -1.0f << Tier::low;
        QTest::newRow("1.01") << 1.01f << Tier::low;
        QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << Tier::low;
    }
    void tierFollowsTheScore()
    {
        QFETCH(float, score);
        QFETCH(Tier, tier);
        QCOMPARE(toString(TriageScore{.score = score}.tier()), toString(tier));
    }

    void tierRawValuesMatchExactly_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<std::optional<Tier>>("tier");
        QTest::newRow("urgent") << u"urgent"_s << std::optional(Tier::urgent);
        QTest::newRow("low") << u"low"_s << std::optional(Tier::low);
        QTest::newRow("capital") << u"Urgent"_s << std::optional<Tier>();
        QTest::newRow("leading space") << u" urgent"_s << std::optional<Tier>();
    }
    void tierRawValuesMatchExactly()
    {
        QFETCH(QString, raw);
        QFETCH(std::optional<Tier>, tier);
        QCOMPARE(fromString<Tier>(raw).has_value(), tier.has_value());
        if (tier)
            QVERIFY(*fromString<Tier>(raw) == *tier);
        if (tier)
            QCOMPARE(toString(*tier), raw);
    }

    void importanceWeighsTheSendersHistory_data()
    {
        QTest::addColumn<SenderProfile>("profile");
        QTest::addColumn<float>("importance");
        const QDateTime days45 = recordsNow.addDays(-45);
        const QDateTime days100 = recordsNow.addDays(-100);
        QTest::newRow("mixed, 45 days ago")
            << SenderProfile{.email = u"a"_s, .messageCount = 4, .readCount = 2, .repliedCount = 1,
                             .archivedWithoutReadingCount = 1, .lastInteractionDate = days45}
            << 0.4f;
        QTest::newRow("all answered and read today, VIP")
            << SenderProfile{.email = u"a"_s, .messageCount = 10, .readCount = 10, .repliedCount = 10,
                             .lastInteractionDate = recordsNow, .isVIP = true}
            << 1.0f;
        QTest::newRow("ignored, 100 days ago")
            << SenderProfile{.email = u"a"_s, .messageCount = 10, .lastInteractionDate = days100} << 0.15f;
        QTest::newRow("ignored contact")
            << SenderProfile{.email = u"a"_s, .messageCount = 10, .lastInteractionDate = days100, .isContact = true}
            << 0.4f;
        QTest::newRow("all archived unread")
            << SenderProfile{.email = u"a"_s, .messageCount = 10, .archivedWithoutReadingCount = 10,
                             .lastInteractionDate = days100}
            << 0.0f;
        QTest::newRow("no message, VIP contact")
            << SenderProfile{.email = u"a"_s, .readCount = 5, .repliedCount = 5, .lastInteractionDate = recordsNow,
                             .isVIP = true, .isContact = true}
            << 0.3f;
        QTest::newRow("counters past the count, future date")
            << SenderProfile{.email = u"a"_s, .messageCount = 10, .readCount = 20, .repliedCount = 20,
                             .lastInteractionDate = recordsNow.addDays(30), .isVIP = true}
            << 1.0f;
    }
    void importanceWeighsTheSendersHistory()
    {
        QFETCH(SenderProfile, profile);
        QFETCH(float, importance);
        const float found = profile.importance(recordsNow);
        QVERIFY2(std::abs(found - importance) < 1e-5f, qPrintable(QString::number(found)));
    }

    void recordsSurviveTheirJsonForm()
    {
        const TriageScore score{.score = 0.565f,
                                .factors = {0.4f, 0.9f, 0.6f, 0.9f, 0.2f, 0.3f},
                                .timestamp = recordsNow.addMSecs(250)};
        const QByteArray text = score.toJson();
        QVERIFY2(text.contains("\"score\":0.565,"), text.constData());
        QCOMPARE(TriageScore::fromJson(text), score);

        const SenderProfile profile{.email = u"anna@example.org"_s, .messageCount = 3, .averageReadTimeSeconds = 12.5,
                                    .lastInteractionDate = recordsNow, .isContact = true};
        QCOMPARE(json::decode<SenderProfile>(json::encode(profile)), profile);
    }

    void readingFailsOnAMissingOrMistypedKey_data()
    {
        QTest::addColumn<bool>("profile");
        QTest::addColumn<QByteArray>("text");
        const QByteArray factors =
            R"("senderImportance":0.4,"contentUrgency":0,"threadActivity":0.3,"timeSensitivity":0.1,"recipientRelevance":0.2)";
        QTest::newRow("score without historicalPattern")
            << false << QByteArray(R"({"score":0.3,"factors":{)" + factors + R"(},"timestamp":0})");
        QTest::newRow("score with a text score")
            << false << QByteArray(R"({"score":"0.3","factors":{)" + factors + R"(,"historicalPattern":0.3},"timestamp":0})");
        QTest::newRow("profile without isContact")
            << true
            << QByteArray(R"({"email":"a@b","messageCount":1,"readCount":0,"repliedCount":0,)"
                          R"("archivedWithoutReadingCount":0,"averageReadTimeSeconds":0,"lastInteractionDate":0,"isVIP":false})");
    }
    void readingFailsOnAMissingOrMistypedKey()
    {
        QFETCH(bool, profile);
        QFETCH(QByteArray, text);
        if (profile)
            QVERIFY_THROWS_EXCEPTION(JsonDecodingError, json::decode<SenderProfile>(text));
        else
            QVERIFY_THROWS_EXCEPTION(JsonDecodingError, TriageScore::fromJson(text));
    }
};

ORVANE_TEST_CLASS(TriageRecordsTests)
#include "TriageRecordsTests.moc"

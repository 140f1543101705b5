/*
 * Runs the suggestion provider against two scripted sources, a history and an address book, and
 * checks how it merges, ranks and cuts their entries and what it does when the history fails. Each
 * test fills a Sources object, takes a provider from it and awaits the suggestions. The provider
 * calls back into that object, which returns the lists and logs the questions in asked.
 */
#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestRegistry.h"

#include "OrvaneCore/PersonalData/ContactStore.h"
#include "OrvaneIntegration/System/RecipientSuggestionProvider.h"

#include <QTest>
#include <QTimeZone>

using namespace orvane;
using namespace orvane::test;

namespace {

RecipientSuggestion recent(QString email, double score, std::optional<QString> name = std::nullopt)
{
    RecipientSuggestion suggestion;
    suggestion.email = std::move(email);
    suggestion.score = score;
    suggestion.displayName = std::move(name);
    // A fixed time, so a merged suggestion can be shown to carry the history's own value while one
    // from the book alone has none.
    suggestion.lastSeen = QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC);
    return suggestion;
}

ContactResult contact(QString given, QString family, QStringList emails, std::optional<QByteArray> thumbnail = {},
                      std::optional<QByteArray> image = {})
{
    ContactResult result;
    result.givenName = std::move(given);
    result.familyName = std::move(family);
    result.emails = std::move(emails);
    result.thumbnailData = std::move(thumbnail);
    result.imageData = std::move(image);
    return result;
}

// Both sources scripted; records what each was asked.
struct Sources {
    QList<RecipientSuggestion> recents;
    QList<ContactResult> contacts;
    bool historyFails = false;
    QStringList asked;

    RecipientSuggestionProvider provider()
    {
        // Both lambdas capture this, so the Sources object must outlive the provider and must not
        // move. The lists are read at call time, so later changes to them show in the next call.
        return RecipientSuggestionProvider(
            [this](QString text, int limit) -> orvane::Task<QList<RecipientSuggestion>> {
                // Written before the failure check, so a history that throws has still logged the
                // question.
                asked.append(QStringLiteral("recents:%1:%2").arg(text).arg(limit));
                if (historyFails)
                    throw ContactStoreError(QStringLiteral("database is closing"));
                co_return recents;
            },
            [this](QString text) -> orvane::Task<QList<ContactResult>> {
                asked.append(QStringLiteral("contacts:") + text);
                co_return contacts;
            });
    }
};

QStringList emails(const QList<RecipientSuggestion> &suggestions)
{
    QStringList list;
    for (const RecipientSuggestion &suggestion : suggestions)
        list.append(suggestion.email);
    return list;
}

} // namespace

class RecipientSuggestionTests : public QObject {
    Q_OBJECT

private slots:
    void blankPrefixesAskNeitherSource()
    {
        Sources sources;
        const RecipientSuggestionProvider provider = sources.provider();
        QVERIFY(ORV_AWAIT(provider.suggestions(QString())).isEmpty());
        QVERIFY(ORV_AWAIT(provider.suggestions(QStringLiteral(" \n\t"))).isEmpty());
        // The log being empty shows that the provider returned early, not merely that two empty
        // sources gave nothing.
        QVERIFY(sources.asked.isEmpty());
        (void)ORV_AWAIT(provider.suggestions(QStringLiteral("  Ann\n")));
        // The text arrives trimmed, the book is asked before the history, and a call without a
        // limit passes 8 to the history.
        QCOMPARE(sources.asked, (QStringList{"contacts:Ann", "recents:Ann:8"}));
    }

    void anAddressInBothSourcesKeepsTheHistorysFormAndTakesTheBooksNameAndPicture()
    {
        Sources sources;
        sources.recents = {recent(QStringLiteral("Ann@X.org"), 1.2, QStringLiteral("ann"))};
        // The first contact differs from the history entry in case alone, the second repeats that
        // address without a name or picture, and the third is in the book alone. Four entries thus
        // give two results, and the nameless duplicate does not blank out "Ann Lee".
        sources.contacts = {contact(QStringLiteral("Ann"), QStringLiteral("Lee"), {QStringLiteral("ann@x.org")},
                                    QByteArray("thumb"), QByteArray("image")),
                            contact(QString(), QString(), {QStringLiteral("ANN@x.org")}),
                            contact(QStringLiteral("Bo"), QString(), {QStringLiteral("bo@x.org")}, {},
                                    QByteArray("image"))};
        const QList<RecipientSuggestion> found = ORV_AWAIT(sources.provider().suggestions(QStringLiteral("a")));

        QCOMPARE(found.size(), 2);
        const RecipientSuggestion &ann = found.first();
        QCOMPARE(ann.email, QStringLiteral("Ann@X.org"));
        QCOMPARE(ann.displayName.value_or(QString()), QStringLiteral("Ann Lee"));
        // With both pictures present the thumbnail wins; Bo, who has no thumbnail, falls back to
        // the full image.
        QCOMPARE(ann.avatarData.value_or(QByteArray()), QByteArray("thumb"));
        // The history's score stays, rather than the 0.9 that an entry from the book alone gets.
        QCOMPARE(ann.score, 1.2);
        QVERIFY(ann.lastSeen == sources.recents.first().lastSeen);
        // Marked as a contact even though its address, score and time came from the history.
        QVERIFY(ann.source == RecipientSuggestion::Source::contacts);
        const RecipientSuggestion &bo = found.last();
        QCOMPARE(bo.score, 0.9);
        QCOMPARE(bo.avatarData.value_or(QByteArray()), QByteArray("image"));
        QVERIFY(!bo.lastSeen);
        QVERIFY(bo.source == RecipientSuggestion::Source::contacts);
    }

    void rankingBreaksTiesByAddressAndCutsToTheLimit()
    {
        Sources sources;
        // Twelve candidates in three groups: top at 3.0, nine contacts at 0.9 and two history
        // entries at 0.5. The lower two groups are ties, which the address has to settle.
        sources.recents = {recent(QStringLiteral("Carl@x.org"), 0.5), recent(QStringLiteral("bea@x.org"), 0.5),
                           recent(QStringLiteral("top@x.org"), 3.0)};
        for (int i = 0; i < 9; ++i)
            sources.contacts.append(contact(QString(), QString(), {QStringLiteral("c%1@x.org").arg(i)}));
        const RecipientSuggestionProvider provider = sources.provider();

        const QList<RecipientSuggestion> found = ORV_AWAIT(provider.suggestions(QStringLiteral("x"), 8));
        QCOMPARE(found.size(), 8);
        QCOMPARE(found.first().email, QStringLiteral("top@x.org"));
        QCOMPARE(found.at(1).email, QStringLiteral("c0@x.org"));

        const QList<RecipientSuggestion> all = ORV_AWAIT(provider.suggestions(QStringLiteral("x"), 20));
        // Positions 0 to 9 hold top and c0 to c8, so mid(10) leaves the pair at 0.5. A
        // case-sensitive comparison would put the capital C of Carl before bea.
        QCOMPARE(emails(all).mid(10), (QStringList{"bea@x.org", "Carl@x.org"}));
        QVERIFY(ORV_AWAIT(provider.suggestions(QStringLiteral("x"), 0)).isEmpty());
    }

    void aFailingHistoryLeavesTheAddressBook()
    {
        Sources sources;
        sources.historyFails = true;
        // Each address of a contact becomes its own suggestion, so two contacts give three. They
        // tie on score and sort by address without regard to case, which puts Cy last.
        sources.contacts = {contact(QStringLiteral("Cy"), QString(), {QStringLiteral("Cy@x.org")}),
                            contact(QStringLiteral("Bo"), QString(), {QStringLiteral("bo@x.org"), QStringLiteral("b2@x.org")})};
        // Created before the call, so that it is there to catch what the provider logs while
        // running.
        LogRecorder log;
        const QList<RecipientSuggestion> found = ORV_AWAIT(sources.provider().suggestions(QStringLiteral("x")));
        QCOMPARE(emails(found), (QStringList{"b2@x.org", "bo@x.org", "Cy@x.org"}));
        QCOMPARE(found.at(1).displayName.value_or(QString()), QStringLiteral("Bo"));
        // The history's exception does not reach the caller; its text ends up in one critical log
        // line instead.
        QCOMPARE(log.count(QStringLiteral("Recent recipient suggestions failed: database is closing"), QtCriticalMsg), 1);
    }

    void historyEntriesThatFoldToOneKeyKeepTheFirst()
    {
        Sources sources;
        // The addresses differ in the case of a letter outside ASCII, so a fold limited to A to Z
        // would leave two entries. The first one in the list is kept, with its score of 2.0.
        sources.recents = {recent(QStringLiteral("ÉVA@x.org"), 2.0), recent(QStringLiteral("éva@x.org"), 1.0)};
        const QList<RecipientSuggestion> found = ORV_AWAIT(sources.provider().suggestions(QStringLiteral("va")));
        QCOMPARE(emails(found), QStringList{"ÉVA@x.org"});
        QCOMPARE(found.first().score, 2.0);
    }
};

ORVANE_TEST_CLASS(RecipientSuggestionTests)

#include "RecipientSuggestionTests.moc"

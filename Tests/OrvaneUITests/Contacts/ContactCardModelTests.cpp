/*
 * Drives the contact card's model with canned enrichment answers, so that no request leaves the
 * process. A test passes ContactCardModel an `enrich` callback, awaits load() and compares the
 * state, rows and names the card then reports. Links go through LinkHandler, whose opener is
 * replaced around each test by one that appends to a shared list, so a test can tell what would
 * have been opened. The last test holds its answer back with a flag, to destroy the card in the
 * middle of a request.
 */
#include "AwaitTask.h"
#include "TestRegistry.h"

#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneUI/Compose/ReplyPrefill.h"
#include "OrvaneUI/Contacts/ContactCardModel.h"
#include "OrvaneCore/Async/Async.h"

#include <QCoro/QCoroTimer>
#include <QTest>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::awaitTask;
using namespace Qt::StringLiterals;

namespace {

using Enrichment = std::optional<EnrichedContact>;

// The address asked for is ignored. `answer` lives in the closure and not in the coroutine's
// frame, so the closure has to stay alive until the task has run; the tests that load such a card
// await load() while the card is in scope.
ContactCardModel::Services answering(Enrichment answer)
{
    return {.enrich = [answer](QString) -> orvane::Task<Enrichment> { co_return answer; }};
}

// An answer holding the address alone. Tests set single fields on top of it, so a row that appears
// can be traced to the field that was set.
EnrichedContact enriched()
{
    EnrichedContact e;
    e.email = u"ann@x.example"_s;
    return e;
}

// Answers once `release` is set; its arguments live in its own frame, so
// it outlives the card that asked.
orvane::Task<Enrichment> answerOnceReleased(std::shared_ptr<bool> release)
{
    // The sleep suspends instead of blocking: the event loop runs on, and the test can destroy its
    // card and set the flag meanwhile. The shared pointer keeps the flag alive for as long as this
    // loop reads it.
    while (!*release)
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    co_return enriched();
}

// Writes each row as "symbol=text" in the card's order, so one comparison covers icon, text and
// order. A domain row reads `globe=x.example`; a row with empty text ends at the equals sign.
QStringList rowTexts(const ContactCardModel &card)
{
    QStringList out;
    for (const QVariant &row : card.detailRows()) {
        const QVariantMap map = row.toMap();
        out << map.value(u"symbol"_s).toString() + u'=' + map.value(u"text"_s).toString();
    }
    return out;
}

} // namespace

// Lets QTest carry the optional through addColumn and QFETCH. The macro specialises a template of
// the global namespace, so it stands after the anonymous namespace has closed and before the first
// use.
Q_DECLARE_METATYPE(Enrichment)

// The sender card: what it shows of an enrichment, and where its links go.
class ContactCardModelTests : public QObject {
    Q_OBJECT

    QList<QUrl> m_opened;

private Q_SLOTS:
    // QtTest calls init() and cleanup() around every data row as well, so links opened in one row
    // don't count in the next. The opener captures `this`, which is why cleanup() has to take it
    // out again.
    void init()
    {
        m_opened.clear();
        LinkHandler::setOpener([this](const QUrl &url) { m_opened.append(url); });
    }
    void cleanup() { LinkHandler::setOpener(nullptr); }

    void showsWhatTheEnrichmentHolds_data()
    {
        QTest::addColumn<Enrichment>("answer");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<bool>("noAdditional");

        // The photo has no row of its own: with photo and domain set, the domain's is the one row
        // expected.
        EnrichedContact avatarAndDomain = enriched();
        avatarAndDomain.photoURL = u"https://avatars.example/avatar/1?d=404"_s;
        avatarAndDomain.domain = u"x.example"_s;
        EnrichedContact companyOnly = enriched();
        companyOnly.company = u"Acme"_s;
        EnrichedContact emptyDomain = enriched();
        emptyDomain.domain = QString();
        EnrichedContact emptyValues = enriched();
        emptyValues.title = QString();
        emptyValues.location = u"Oslo"_s;
        emptyValues.domain = u"x.example"_s;

        // No answer at all gives the state "none" with the flag off. Among answers that exist, the
        // flag is on where at most a domain could be listed, and off once a company, title or
        // location is present.
        QTest::newRow("nothing known") << Enrichment() << u"none"_s << QStringList{} << false;
        QTest::newRow("avatar and domain") << Enrichment(avatarAndDomain) << u"details"_s
                                           << QStringList{u"globe=x.example"_s} << true;
        QTest::newRow("company only") << Enrichment(companyOnly) << u"details"_s
                                      << QStringList{u"building.2=Acme"_s} << false;
        QTest::newRow("empty domain") << Enrichment(emptyDomain) << u"details"_s << QStringList{} << true;
        // Empty values are treated differently by field: an empty title still makes a row, while
        // the empty domain of the case above makes none.
        QTest::newRow("an empty title still shows")
            << Enrichment(emptyValues) << u"details"_s
            << QStringList{u"person.text.rectangle="_s, u"location=Oslo"_s, u"globe=x.example"_s} << false;
    }
    void showsWhatTheEnrichmentHolds()
    {
        QFETCH(Enrichment, answer);
        QFETCH(QString, state);
        QFETCH(QStringList, rows);
        QFETCH(bool, noAdditional);
        ContactCardModel card(answering(answer));
        card.setEmail(u"Ann@X.example"_s);
        card.setDisplayName(u"ann"_s);
        // Loading before the request has even begun.
        QVERIFY(card.isLoading());
        QCOMPARE(card.detailState(), u"loading"_s);
        awaitTask(card.load());
        QVERIFY(!card.isLoading());
        QCOMPARE(card.detailState(), state);
        QCOMPARE(rowTexts(card), rows);
        QCOMPARE(card.showsNoAdditionalData(), noAdditional);
        QVERIFY(!card.hasLinkedIn());
        // These answers carry no display name, so the name shown is the one the host set, and the
        // initial is its first letter in upper case: "ann" gives "A".
        QCOMPARE(card.initial(), u"A"_s);
        QCOMPARE(card.shownName(), u"ann"_s);
    }

    void asksAboutTheAddressAsGivenAndPrefersTheEnrichedName()
    {
        QString asked;
        EnrichedContact e = enriched();
        e.displayName = u"Ann Lee"_s;
        e.photoURL = u"https://avatars.example/avatar/1?d=404"_s;
        // `asked` is written through a reference, so it is declared before the card and outlives
        // it.
        ContactCardModel card({.enrich = [&asked, e](QString email) -> orvane::Task<Enrichment> {
            asked = email;
            co_return e;
        }});
        // The leading space and the capitals are there to show that the address reaches `enrich`
        // neither trimmed nor folded.
        card.setEmail(u" Ann@X.example"_s);
        card.setDisplayName(u"ßabine"_s);
        awaitTask(card.load());
        QCOMPARE(asked, u" Ann@X.example"_s);
        QCOMPARE(card.shownName(), u"Ann Lee"_s);
        // The disc keeps the host's name.
        QCOMPARE(card.initial(), u"SS"_s);
        QCOMPARE(card.photoURL(), QUrl(u"https://avatars.example/avatar/1?d=404"_s));
        // Valid indexes run from 0 to 7. The card must agree with the static function given the
        // same unaltered address, space and capitals included.
        QVERIFY(card.gradientIndex() >= 0 && card.gradientIndex() < 8);
        QCOMPARE(card.gradientIndex(), ContactCardModel::gradientIndex(u" Ann@X.example"_s));
    }

    void linkedInOnlyForWebAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("shown");
        // The scheme is compared without regard to case, and http and https are the two that pass.
        QTest::newRow("upper-case https") << u"HTTPS://x.example/in/a"_s << true;
        QTest::newRow("http") << u"http://x.example/in/a"_s << true;
        QTest::newRow("ftp") << u"ftp://x.example/in/a"_s << false;
        QTest::newRow("no scheme") << u"x.example/in/a"_s << false;
        QTest::newRow("javascript") << u"javascript:alert(1)"_s << false;
    }
    void linkedInOnlyForWebAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, shown);
        EnrichedContact e = enriched();
        e.linkedinURL = address;
        ContactCardModel card(answering(e));
        awaitTask(card.load());
        QCOMPARE(card.hasLinkedIn(), shown);
        // Called even where the link is not shown: the method has to refuse by itself, without
        // relying on the view to hide the button. For the ftp address the list of opened links
        // stays empty.
        card.openLinkedIn();
        QCOMPARE(m_opened, shown ? QList<QUrl>{QUrl(address)} : QList<QUrl>{});
    }

    // An address may hold "?" and "=": the link names it as the one
    // recipient, with no query that could add a copy, subject or body.
    void emailNamesTheAddressAsTheOneRecipient()
    {
        // The card is not loaded here: openEmail() needs the address and no enrichment.
        ContactCardModel card(answering(std::nullopt));
        card.setEmail(u"a?cc=eve@evil.example&subject=x"_s);
        card.openEmail();
        QCOMPARE(m_opened.size(), 1);
        const QUrl link = m_opened.first();
        QCOMPARE(link.scheme(), u"mailto"_s);
        QVERIFY(!link.hasQuery());
        // Parsing the link back shows that the address survives the round trip. Left unescaped,
        // its "?" would end the recipient at "a" and turn the rest into a copy field and a
        // subject.
        const auto fields = ReplyPrefill::parseMailto(link);
        QVERIFY(fields);
        QCOMPARE(fields->to, u"a?cc=eve@evil.example&subject=x"_s);
        QVERIFY(!fields->cc && !fields->subject);
    }

    // A card closed while its request runs takes nothing from the answer.
    void anAnswerAfterTheCardWentIsDropped()
    {
        auto release = std::make_shared<bool>(false);
        auto card = std::make_unique<ContactCardModel>(ContactCardModel::Services{
            .enrich = [release](QString) { return answerOnceReleased(release); }});
        // start() leaves the request running with no task in the test's hands, so the order
        // matters: ask, destroy the card, then let the answer come.
        card->start();
        card.reset();
        *release = true;
        // The count drops to 0 once the request has run to its end without its card.
        QTRY_COMPARE(runningDetachedTasks(), 0);
    }
};

ORVANE_TEST_CLASS(ContactCardModelTests)
#include "ContactCardModelTests.moc"

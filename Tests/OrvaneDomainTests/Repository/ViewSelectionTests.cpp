/*
 * Checks how ViewSelection turns its text form into a kind, an account and a name, and how it
 * writes that text again. Two tests are table-driven: a _data slot fills the rows and the slot of
 * the same name runs once per row, so the column names and types in both must agree. The last test
 * goes the other way, from the building functions to text and back through parse(). kindName() and
 * shows() reduce a selection to short strings, which keeps the tables readable and lets a failed
 * comparison print something meaningful.
 */
#include "TestRegistry.h"

#include "OrvaneDomain/Repository/ViewSelection.h"

#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

QString kindName(ViewSelection::Kind kind)
{
    switch (kind) {
    case ViewSelection::Kind::unified:
        return u"unified"_s;
    case ViewSelection::Kind::bundle:
        return u"bundle"_s;
    case ViewSelection::Kind::sharedInbox:
        return u"shared"_s;
    case ViewSelection::Kind::flagTag:
        return u"tag"_s;
    case ViewSelection::Kind::savedSearch:
        return u"search"_s;
    case ViewSelection::Kind::accountLabel:
        return u"label"_s;
    case ViewSelection::Kind::accountFolder:
        return u"folder"_s;
    case ViewSelection::Kind::other:
        return u"other"_s;
    }
    // Reached only for a value outside the enumerators; the empty string equals no kind in the
    // table, so such a row fails.
    return {};
}

// The list pane's tests as letters: o(utbox), p(anel), t(rash), s(pam),
// i(nbox).
QString shows(const ViewSelection &selection)
{
    // Letters are appended in the fixed order o, p, t, s, i, and every test is asked, so a second
    // one that wrongly holds adds a letter and fails the row.
    QString out;
    if (selection.showsOutbox())
        out += u'o';
    if (selection.showsPanel())
        out += u'p';
    if (selection.isTrash())
        out += u't';
    if (selection.isSpam())
        out += u's';
    if (selection.isInbox())
        out += u'i';
    return out;
}

} // namespace

// The one decoder of the selection's text form: what each form decodes to,
// that the text comes back unchanged, and the list pane's tests on it.
class ViewSelectionTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void decoding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shows");
        // Passing {} for account or name gives a null QString, which compares equal to an empty
        // one, so these rows don't tell the two apart.
        auto row = [](const char *title, const QString &text, const char *kind, const QString &account,
                      const QString &name, const char *shows) {
            QTest::newRow(title) << text << QString::fromLatin1(kind) << account << name
                                 << QString::fromLatin1(shows);
        };
        row("all inboxes", u"ALL_INBOXES"_s, "unified", {}, {}, "i");
        row("all outbox", u"ALL_OUTBOX"_s, "unified", {}, {}, "o");
        row("all trash", u"ALL_TRASH"_s, "unified", {}, {}, "t");
        row("all spam", u"ALL_SPAM"_s, "unified", {}, {}, "s");
        row("calendar panel", u"ALL_CALENDAR"_s, "unified", {}, {}, "p");
        row("follow-up", u"ALL_FOLLOWUP"_s, "unified", {}, {}, "");
        // An unrecognised name falls to "other" but must still come back unchanged from
        // toString(), so parse() can't drop text it doesn't understand.
        row("unknown unified name", u"ALL_ELSE"_s, "other", {}, {}, "");
        // The slash decides here: with a path after it, ALL_MAIL is read as an account id and not
        // as a unified view.
        row("unified name as an account", u"ALL_MAIL/INBOX"_s, "folder", u"ALL_MAIL"_s, u"INBOX"_s, "i");
        row("account inbox", u"a/INBOX"_s, "folder", u"a"_s, u"INBOX"_s, "i");
        row("account outbox", u"a/Outbox"_s, "folder", u"a"_s, u"Outbox"_s, "o");
        row("server folder below a standard one", u"a/Sent/2019"_s, "folder", u"a"_s, u"Sent/2019"_s, "");
        // The trash test looks at the last path segment, so Archive/Trash counts, while the
        // lower-case "trash" in the next row doesn't.
        row("server folder ending in Trash", u"a/Archive/Trash"_s, "folder", u"a"_s, u"Archive/Trash"_s, "t");
        row("trash is case-sensitive", u"a/trash"_s, "folder", u"a"_s, u"trash"_s, "");
        row("empty folder path", u"a/"_s, "folder", u"a"_s, {}, "");
        row("label with slash", u"a/LABEL/Work/Q1"_s, "label", u"a"_s, u"Work/Q1"_s, "");
        row("label ending in Spam", u"a/LABEL/Spam"_s, "label", u"a"_s, u"Spam"_s, "s");
        row("empty label", u"a/LABEL/"_s, "label", u"a"_s, {}, "");
        // Without the slash after it, LABEL is an ordinary folder name; "a/LABEL/" in the row
        // above is a label whose name is empty.
        row("folder named LABEL", u"a/LABEL"_s, "folder", u"a"_s, u"LABEL"_s, "");
        row("bundle", u"BUNDLE/news"_s, "bundle", {}, u"news"_s, "");
        // The list pane's tests go by the ending even for a bundle, so this one shows as an outbox
        // although its kind is "bundle".
        row("bundle named Outbox", u"BUNDLE/Outbox"_s, "bundle", {}, u"Outbox"_s, "o");
        // A bundle takes just one segment after the word. With a second slash the text reads as
        // folder "a/b" of an account called BUNDLE.
        row("bundle word with a path", u"BUNDLE/a/b"_s, "folder", u"BUNDLE"_s, u"a/b"_s, "");
        row("shared inbox", u"SHARED/team"_s, "shared", {}, u"team"_s, "");
        row("tag", u"TAG/purple"_s, "tag", {}, u"purple"_s, "");
        row("saved search", u"SEARCH/s1"_s, "search", {}, u"s1"_s, "");
        row("bare account id", u"a"_s, "other", {}, {}, "");
        row("empty", QString(), "other", {}, {}, "");
    }
    void decoding()
    {
        QFETCH(QString, text);
        QFETCH(QString, kind);
        QFETCH(QString, account);
        QFETCH(QString, name);
        QFETCH(QString, shows);
        const ViewSelection selection = ViewSelection::parse(text);
        QCOMPARE(kindName(selection.kind()), kind);
        QCOMPARE(selection.accountID(), account);
        QCOMPARE(selection.name(), name);
        // The fetched column is a local variable that hides the function of the same name, so the
        // call needs the leading :: to reach it.
        QCOMPARE(::shows(selection), shows);
        QCOMPARE(selection.toString(), text);
    }

    void accountOwnership_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("belongs");
        QTest::addColumn<QString>("scopedAccount");
        QTest::newRow("own inbox") << u"a/INBOX"_s << true << u"a"_s;
        QTest::newRow("label with slash") << u"a/LABEL/Work/Q1"_s << true << u"a"_s;
        // Ownership compares the whole account id: "ab/INBOX" starts with the letter a, yet it
        // belongs to "ab" and not to "a".
        QTest::newRow("prefix of another id") << u"ab/INBOX"_s << false << u"ab"_s;
        QTest::newRow("unknown account") << u"c/INBOX"_s << false << QString();
        // The two questions differ for a bare id: "a" belongs to no account as a view, but
        // scopedAccount() still resolves it to "a".
        QTest::newRow("bare id") << u"a"_s << false << u"a"_s;
        QTest::newRow("unified") << u"ALL_SENT"_s << false << QString();
        QTest::newRow("bundle") << u"BUNDLE/news"_s << false << QString();
        QTest::newRow("empty") << QString() << false << QString();
    }
    void accountOwnership()
    {
        QFETCH(QString, text);
        QFETCH(bool, belongs);
        QFETCH(QString, scopedAccount);
        const ViewSelection selection = ViewSelection::parse(text);
        QCOMPARE(selection.belongsTo(u"a"_s), belongs);
        // An empty account id must own nothing, not even the empty selection in the last row.
        QVERIFY(!selection.belongsTo(QString()));
        // Only ids in the given set can be returned, so "c/INBOX" yields no value. value_or()
        // turns that into the empty string the table expects.
        QCOMPARE(selection.scopedAccount({u"a"_s, u"ab"_s}).value_or(QString()), scopedAccount);
    }

    // Each way of building a selection writes the form the decoder reads
    // back to the same selection.
    void builtSelectionsReadBack()
    {
        using Unified = ViewSelection::Unified;
        // A view added to Unified has to be added to this list by hand, or its round trip goes
        // untested.
        for (Unified view : {Unified::inboxes, Unified::pinned, Unified::setAside, Unified::snoozed, Unified::followUp,
                             Unified::sent, Unified::outbox, Unified::drafts, Unified::trash, Unified::spam,
                             Unified::allMail, Unified::calendar, Unified::contacts, Unified::tasks}) {
            const ViewSelection built = ViewSelection::unified(view);
            QVERIFY(built.toString().startsWith(u"ALL_"_s));
            // Comparing with an optional makes a text that parse() doesn't recognise as unified
            // fail here, instead of being dereferenced while empty.
            QCOMPARE(ViewSelection::parse(built.toString()).unifiedView(), std::optional(view));
        }
        const QList<std::pair<ViewSelection, QString>> built = {
            {ViewSelection::accountFolder(u"a"_s, u"INBOX/Receipts"_s), u"a/INBOX/Receipts"_s},
            {ViewSelection::accountLabel(u"a"_s, u"Work/Q1"_s), u"a/LABEL/Work/Q1"_s},
            {ViewSelection::bundle(u"news"_s), u"BUNDLE/news"_s},
            {ViewSelection::sharedInbox(u"team"_s), u"SHARED/team"_s},
            {ViewSelection::flagTag(u"purple"_s), u"TAG/purple"_s},
            {ViewSelection::savedSearch(u"s1"_s), u"SEARCH/s1"_s},
        };
        // The exact text is pinned as well as the kind, since a matching change in writer and
        // reader would otherwise pass unnoticed. Account and name aren't compared here; decoding()
        // covers those.
        for (const auto &[selection, text] : built) {
            QCOMPARE(selection.toString(), text);
            QCOMPARE(ViewSelection::parse(text).kind(), selection.kind());
        }
    }
};

ORVANE_TEST_CLASS(ViewSelectionTests)
#include "ViewSelectionTests.moc"

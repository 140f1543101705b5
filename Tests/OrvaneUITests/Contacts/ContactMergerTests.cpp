/*
 * Feeds ContactMerger::merge() with records and address-book entries built in memory and compares
 * the list that comes out. The table test flattens each result to text with outline(), so one
 * comparison covers order, identity, name, count and the link to the book. The second test looks
 * at the fields which that text leaves out. Together they pin down how addresses are matched,
 * which duplicate survives and which side supplies a value.
 */
#include "TestRegistry.h"

#include "OrvaneUI/Contacts/ContactMerger.h"

#include <QTest>
#include <QTimeZone>

using namespace orvane;
using namespace orvane::ui;
using namespace Qt::StringLiterals;

namespace {

// `name` is optional so that a case can tell a missing name from an empty one. The date is the
// same for all records, so it can't decide which of two duplicates survives.
Contact record(QString id, QString email, std::optional<QString> name = std::nullopt, qint64 count = 1)
{
    Contact contact;
    contact.id = std::move(id);
    contact.email = std::move(email);
    contact.name = std::move(name);
    contact.messageCount = count;
    contact.lastSeenDate = QDateTime(QDate(2026, 1, 5), QTime(10, 0), Qt::UTC);
    return contact;
}

// Company, phone numbers and images stay unset; the test that needs them fills them in afterwards.
ContactResult entry(QString id, QString given, QString family, QStringList emails)
{
    ContactResult result;
    result.id = std::move(id);
    result.givenName = std::move(given);
    result.familyName = std::move(family);
    result.emails = std::move(emails);
    return result;
}

// "id:email:displayName" of each merged entry, in order.
QStringList outline(const QList<MergedContact> &merged)
{
    // Two more parts follow the name: the message count, and the id of the book entry merged in,
    // or "-" if there was none. `B1:a@x:Ann:0:B1` is an entry that came from the book alone.
    QStringList lines;
    for (const MergedContact &c : merged)
        lines << c.id + u':' + c.email + u':' + c.displayName + u':' + QString::number(c.messageCount) + u':'
                     + c.appleContactID.value_or(u"-"_s);
    return lines;
}

} // namespace

// The merge of the application's contacts with the address book.
class ContactMergerTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mergesByCaseFoldedAddress_data()
    {
        QTest::addColumn<QList<Contact>>("records");
        QTest::addColumn<QList<ContactResult>>("book");
        QTest::addColumn<QStringList>("expected");

        // An entry from the book alone has its own id in both places and a count of 0. B2 has no
        // name, so its address stands in for one.
        QTest::newRow("no records: the book's entries, by their own ids")
            << QList<Contact>{}
            << QList<ContactResult>{entry(u"B1"_s, u"Ann"_s, {}, {u"a@x"_s}), entry(u"B2"_s, {}, {}, {u"co@x"_s})}
            << QStringList{u"B1:a@x:Ann:0:B1"_s, u"B2:co@x:co@x:0:B2"_s};
        // B1 is merged into record 1. B2 shares that record's address through its second one and
        // is dropped whole, yet its first address does not count as taken: B3 is still listed
        // under it. B5 folds to the address of B4, and the earlier entry stays.
        QTest::newRow("a book entry sharing an address is listed once")
            << QList<Contact>{record(u"1"_s, u"a@x"_s)}
            << QList<ContactResult>{entry(u"B1"_s, u"Ann"_s, {}, {u"a@x"_s}),
                                    entry(u"B2"_s, u"Also"_s, {}, {u"b@x"_s, u"A@X"_s}),
                                    entry(u"B3"_s, u"Bea"_s, {}, {u"b@x"_s}), entry(u"B4"_s, u"Cy"_s, {}, {u"c@x"_s}),
                                    entry(u"B5"_s, u"Dup"_s, {}, {u"C@x"_s})}
            << QStringList{u"1:a@x:Ann:1:B1"_s, u"B3:b@x:Bea:0:B3"_s, u"B4:c@x:Cy:0:B4"_s};
        QTest::newRow("no book: one per folded address")
            << QList<Contact>{record(u"1"_s, u"a@x"_s, u"Ann"_s), record(u"2"_s, u"A@X"_s), record(u"3"_s, u"c@x"_s)}
            << QList<ContactResult>{} << QStringList{u"1:a@x:Ann:1:-"_s, u"3:c@x:c@x:1:-"_s};
        // The match ignores case, but the address shown keeps the record's spelling. Given and
        // family name are joined by a space.
        QTest::newRow("book address in capitals enriches the lower-case record")
            << QList<Contact>{record(u"1"_s, u"bob@x"_s)}
            << QList<ContactResult>{entry(u"B1"_s, u"Bob"_s, u"Stone"_s, {u"Bob@X"_s})}
            << QStringList{u"1:bob@x:Bob Stone:1:B1"_s};
        // The later record wins with 9 messages against 5, and brings its own id and spelling of
        // the address with it.
        QTest::newRow("more messages win")
            << QList<Contact>{record(u"1"_s, u"A@x"_s, {}, 5), record(u"2"_s, u"a@x"_s, {}, 9)} << QList<ContactResult>{}
            << QStringList{u"2:a@x:a@x:9:-"_s};
        QTest::newRow("equal counts: the first stays")
            << QList<Contact>{record(u"1"_s, u"A@x"_s, {}, 5), record(u"2"_s, u"a@x"_s, {}, 5)} << QList<ContactResult>{}
            << QStringList{u"1:A@x:A@x:5:-"_s};
        // B2 is not listed on its own either, since its only address already belongs to the
        // record.
        QTest::newRow("first book entry wins the address")
            << QList<Contact>{record(u"1"_s, u"a@x"_s)}
            << QList<ContactResult>{entry(u"B1"_s, u"First"_s, {}, {u"a@x"_s}), entry(u"B2"_s, u"Second"_s, {}, {u"a@x"_s})}
            << QStringList{u"1:a@x:First:1:B1"_s};
        QTest::newRow("one book entry with two addresses merges into both")
            << QList<Contact>{record(u"1"_s, u"a@x"_s), record(u"2"_s, u"b@x"_s)}
            << QList<ContactResult>{entry(u"B1"_s, u"Ann"_s, u"Lee"_s, {u"b@x"_s, u"a@x"_s})}
            << QStringList{u"1:a@x:Ann Lee:1:B1"_s, u"2:b@x:Ann Lee:1:B1"_s};
        // The nameless entry is still merged, as B1 at the end of both lines shows; it just
        // supplies no name. Record 1 then uses its own name, and record 2, which has none, its
        // address.
        QTest::newRow("empty book names fall back to the record's name, then its address")
            << QList<Contact>{record(u"1"_s, u"co@x"_s, u"Acme Desk"_s), record(u"2"_s, u"zz@x"_s)}
            << QList<ContactResult>{entry(u"B1"_s, {}, {}, {u"co@x"_s, u"zz@x"_s})}
            << QStringList{u"1:co@x:Acme Desk:1:B1"_s, u"2:zz@x:zz@x:1:B1"_s};
        // An empty string is a name that is present, so the fallback to the address does not apply
        // and the third part is blank.
        QTest::newRow("a present empty name stays empty")
            << QList<Contact>{record(u"1"_s, u"a@x"_s, u""_s)} << QList<ContactResult>{} << QStringList{u"1:a@x::1:-"_s};
        // Addresses are folded but not trimmed: the leading space makes two contacts out of one.
        QTest::newRow("a spaced address does not match")
            << QList<Contact>{record(u"1"_s, u" a@x"_s)}
            << QList<ContactResult>{entry(u"B1"_s, u"Ann"_s, {}, {u"a@x"_s})}
            << QStringList{u"1: a@x: a@x:1:-"_s, u"B1:a@x:Ann:0:B1"_s};
        // Compared by character code, "Carol" would come before "bob", because capitals have the
        // lower codes. The expected order is Adam, bob, Carol.
        QTest::newRow("lower case sorts by its letters")
            << QList<Contact>{record(u"1"_s, u"c@x"_s, u"Carol"_s), record(u"2"_s, u"b@x"_s, u"bob"_s),
                              record(u"3"_s, u"a@x"_s, u"Adam"_s)}
            << QList<ContactResult>{} << QStringList{u"3:a@x:Adam:1:-"_s, u"2:b@x:bob:1:-"_s, u"1:c@x:Carol:1:-"_s};
    }

    void mergesByCaseFoldedAddress()
    {
        QFETCH(QList<Contact>, records);
        QFETCH(QList<ContactResult>, book);
        QFETCH(QStringList, expected);
        QStringList actual = outline(ContactMerger::merge(records, book));
        // Equal names come out in no defined order.
        if (QString::fromUtf8(QTest::currentDataTag()).startsWith(u"one book entry"_s)) {
            // Both sides are sorted, for the one case where two entries share a name. It is found
            // by the start of its row name, so renaming that row would bring the strict order
            // back.
            actual.sort();
            expected.sort();
        }
        QCOMPARE(actual, expected);
    }

    void takesTheBookFieldsOverTheRecord()
    {
        // The record has a company and a title, the book entry a company but no title. This shows
        // both halves of the rule: the book's value wins where there is one, and the record's
        // remains where the book has none.
        Contact withTitle = record(u"1"_s, u"a@x"_s, u"Old"_s);
        withTitle.companyName = u"Record Co"_s;
        withTitle.title = u"Engineer"_s;
        ContactResult book = entry(u"B1"_s, u"Ann"_s, {}, {u"a@x"_s});
        book.company = u"Book Co"_s;
        book.phoneNumbers = {u"+1 555"_s, u"+1 666"_s};
        // Both pictures are set to different bytes, to show that the avatar is the full image and
        // not the thumbnail.
        book.imageData = QByteArray("png");
        book.thumbnailData = QByteArray("thumb");

        const QList<MergedContact> merged = ContactMerger::merge({withTitle}, {book});
        QCOMPARE(merged.size(), 1);
        const MergedContact &c = merged.first();
        QCOMPARE(c.company, u"Book Co"_s);
        QCOMPARE(c.title, u"Engineer"_s);
        QCOMPARE(c.phone, u"+1 555"_s);
        QCOMPARE(c.avatarData, QByteArray("png"));
        QCOMPARE(c.lastMessageDate, withTitle.lastSeenDate);

        // The same record without a book entry: its own company shows again, and phone, picture
        // and book id are absent rather than empty.
        const MergedContact alone = ContactMerger::merge({withTitle}, {}).first();
        QCOMPARE(alone.company, u"Record Co"_s);
        QVERIFY(!alone.phone && !alone.avatarData && !alone.appleContactID);
    }
};

ORVANE_TEST_CLASS(ContactMergerTests)
#include "ContactMergerTests.moc"

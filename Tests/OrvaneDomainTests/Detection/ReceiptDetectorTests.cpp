/*
 * Checks, through Qt Test, how ReceiptDetector turns a message into a receipt and how a receipt is
 * written as a JSON request body. The detection test is table-driven: each row supplies the
 * sender, the subject, the body parts and one packed string of expected values, which the test
 * splits and compares field by field. The JSON test builds a receipt by hand and compares the
 * exact bytes, so it does not depend on detection. The tests share no state.
 */
#include "TestRegistry.h"

#include "OrvaneDomain/Detection/ReceiptDetector.h"

#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

using OptionalText = std::optional<QString>;
// The columns below carry optional text through Qt's meta-type system, so the type is declared to
// it before use. The alias gives the macro a plain name.
Q_DECLARE_METATYPE(OptionalText)

class ReceiptDetectorTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs this with detection() by the _data suffix and runs that slot once per row.
    // Values must be streamed in column order and with the exact column type, which is why text is
    // wrapped in OptionalText.
    void detection_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<OptionalText>("name");
        QTest::addColumn<OptionalText>("subject");
        QTest::addColumn<OptionalText>("textBody");   // none: no body at all
        QTest::addColumn<OptionalText>("htmlBody");
        // All four separators are needed even when the last field is empty, since detection()
        // reads five parts. An empty vendor field means the vendor is not compared. Amounts are in
        // the detector's shortest form, so $42.10 is written 42.1.
        QTest::addColumn<QString>("expected");         // "vendor|amount|currency|category|order", or empty
        const OptionalText none;
        // The listed name wins over the display name: Amazon, not Amazon Orders. The amount alone
        // is enough for a listed vendor.
        QTest::newRow("listed vendor, amount, no receipt word")
            << u"auto-confirm@Amazon.ca"_s << OptionalText(u"Amazon Orders"_s) << OptionalText(u"Your package"_s)
            << OptionalText(u"Total: $42.10"_s) << none << u"Amazon|42.1|CAD|purchase|"_s;
        // For a listed vendor a receipt word in the subject is also enough; with no amount found,
        // the result is 0 CAD.
        QTest::newRow("receipt word without amount")
            << u"billing@github.com"_s << none << OptionalText(u"Your receipt"_s) << OptionalText(u"Thanks!"_s) << none
            << u"GitHub|0|CAD|purchase|"_s;
        QTest::newRow("listed vendor, nothing else") << u"news@github.com"_s << none << OptionalText(u"Hello"_s)
                                                     << OptionalText(u"Thanks!"_s) << none << QString();
        // An unlisted sender needs both an amount and a receipt word in the subject. Here $5 is
        // present, but the word is in the wrong place.
        QTest::newRow("unlisted, receipt word only in body")
            << u"shop@acme.test"_s << none << OptionalText(u"Hello"_s) << OptionalText(u"receipt $5"_s) << none
            << QString();
        QTest::newRow("unlisted, receipt word, no amount")
            << u"shop@acme.test"_s << none << OptionalText(u"Receipt"_s) << OptionalText(u"Thanks"_s) << none
            << QString();
        QTest::newRow("subdomain takes the display name")
            << u"receipts@mail.stripe.com"_s << OptionalText(u"Acme via Stripe"_s) << OptionalText(u"Receipt"_s)
            << OptionalText(u"$5"_s) << none << u"Acme via Stripe|5|CAD|purchase|"_s;
        // With no display name, the vendor comes from the first label of the domain, capitalised:
        // mail.stripe.com gives Mail.
        QTest::newRow("subdomain without a name")
            << u"receipts@mail.stripe.com"_s << none << OptionalText(u"Receipt"_s) << OptionalText(u"$5"_s) << none
            << u"Mail|5|CAD|purchase|"_s;
        // The kind of label decides, not its position in the text: 30 is chosen although 25.00
        // comes first.
        QTest::newRow("CAD label beats an earlier USD")
            << u"a@shop.test"_s << none << OptionalText(u"Invoice"_s) << OptionalText(u"USD 25.00 then CAD 30.00"_s)
            << none << u"|30|CAD|purchase|"_s;
        QTest::newRow("US$ label beats a bare dollar")
            << u"a@shop.test"_s << none << OptionalText(u"Invoice"_s) << OptionalText(u"$5 then US$7"_s) << none
            << u"|7|USD|purchase|"_s;
        // A number is read whole or not at all: its first digits name
        // another amount.
        QTest::newRow("one fraction digit") << u"a@shop.test"_s << none << OptionalText(u"Receipt"_s)
                                            << OptionalText(u"$12.5"_s) << none << QString();
        QTest::newRow("comma not a group") << u"a@shop.test"_s << none << OptionalText(u"Receipt"_s)
                                           << OptionalText(u"$1,23"_s) << none << QString();
        QTest::newRow("decimal comma") << u"a@shop.test"_s << none << OptionalText(u"Receipt"_s)
                                       << OptionalText(u"$1.234,56"_s) << none << QString();
        // A rejected number must not end the search. Both 1.234,56 forms are passed over, then the
        // later total gives 20 without any currency sign.
        QTest::newRow("euro total, then a dollar one")
            << u"a@shop.test"_s << none << OptionalText(u"Receipt"_s)
            << OptionalText(u"Total: 1.234,56 \u20ac, CAD 1.234,56, then total 20.00"_s) << none
            << u"|20|CAD|purchase|"_s;
        // The sender is listed, so the receipt stands without a usable amount. The result must be
        // 0, not the 34 before the comma.
        QTest::newRow("decimal comma from a listed vendor")
            << u"billing@github.com"_s << none << OptionalText(u"Receipt"_s)
            << OptionalText(u"Amount charged: 34,56 $"_s) << none << u"GitHub|0|CAD|purchase|"_s;
        // A stop after the cents ends the sentence and does not spoil the number, unlike the
        // further digits in $1.234,56.
        QTest::newRow("a sentence's full stop") << u"a@shop.test"_s << none << OptionalText(u"Receipt"_s)
                                                << OptionalText(u"You paid $25.00. Thanks"_s) << none
                                                << u"|25|CAD|purchase|"_s;
        QTest::newRow("groups") << u"a@shop.test"_s << none << OptionalText(u"Receipt"_s)
                                << OptionalText(u"$12,345,678.90"_s) << none << u"|12345678.9|CAD|purchase|"_s;
        QTest::newRow("keyword without sign") << u"a@shop.test"_s << none << OptionalText(u"Receipt"_s)
                                              << OptionalText(u"Total: 99"_s) << none << u"|99|CAD|purchase|"_s;
        // There is no body at all here, so 1,250.00 can only come from the subject. The 1042 there
        // must not become an order number.
        QTest::newRow("amount from the subject, no order from it")
            << u"a@shop.test"_s << none << OptionalText(u"Invoice 1042, total 1,250.00"_s) << none << none
            << u"|1250|CAD|purchase|"_s;
        QTest::newRow("order with marker") << u"a@shop.test"_s << none << OptionalText(u"Receipt"_s)
                                           << OptionalText(u"Order #A1B2-C3, $5"_s) << none
                                           << u"|5|CAD|purchase|A1B2-C3"_s;
        QTest::newRow("five digits are no order") << u"a@shop.test"_s << none << OptionalText(u"Receipt"_s)
                                                  << OptionalText(u"Order 12345 $5"_s) << none << u"|5|CAD|purchase|"_s;
        QTest::newRow("a word after order") << u"a@shop.test"_s << none << OptionalText(u"Receipt"_s)
                                            << OptionalText(u"Your order confirmation: $5"_s) << none
                                            << u"|5|CAD|purchase|confirmation"_s;
        QTest::newRow("donation beats subscription")
            << u"a@charity.test"_s << none << OptionalText(u"Receipt for your donation"_s)
            << OptionalText(u"Your monthly plan $10"_s) << none << u"|10|CAD|donation|"_s;
        QTest::newRow("subscription from the subject") << u"a@shop.test"_s << none
                                                       << OptionalText(u"Subscription receipt"_s)
                                                       << OptionalText(u"$10"_s) << none << u"|10|CAD|subscription|"_s;
        // An optional that holds a value counts as a text part, unlike none, so the $9 in the HTML
        // is not used and the amount stays 0.
        QTest::newRow("empty text part hides the HTML")
            << u"billing@github.com"_s << none << OptionalText(u"Receipt"_s) << OptionalText(u""_s)
            << OptionalText(u"<p>$9</p>"_s) << u"GitHub|0|CAD|purchase|"_s;
        QTest::newRow("HTML searched with its markup")
            << u"billing@github.com"_s << none << OptionalText(u"Receipt"_s) << none << OptionalText(u"<b>$9.99</b>"_s)
            << u"GitHub|9.99|CAD|purchase|"_s;
        // A label followed by a long run of white space and no number: each
        // of them once took minutes to pass over.
        const QString blanks = u" \n"_s.repeated(150000);
        // The blanks are 300,000 characters ending in x, so the first label has no number. The row
        // passes only if the search then goes on to CAD 30.00.
        QTest::newRow("CAD then only white space")
            << u"a@shop.test"_s << none << OptionalText(u"Receipt"_s)
            << OptionalText(u"CAD"_s + blanks + u"x, CAD 30.00"_s) << none << u"|30|CAD|purchase|"_s;
        QTest::newRow("USD then only white space")
            << u"a@shop.test"_s << none << OptionalText(u"Receipt"_s)
            << OptionalText(u"USD"_s + blanks + u"x, USD $7"_s) << none << u"|7|USD|purchase|"_s;
        // The first number has 100,000 groups and then a single fraction digit, so it is rejected
        // only at its very end. No shorter piece of it may be taken, and the search must still
        // reach $3.10.
        QTest::newRow("a long number that goes on")
            << u"a@shop.test"_s << none << OptionalText(u"Receipt"_s)
            << OptionalText(u"$1"_s + u",234"_s.repeated(100000) + u".5, $3.10"_s) << none << u"|3.1|CAD|purchase|"_s;
        QTest::newRow("total then only white space")
            << u"a@shop.test"_s << none << OptionalText(u"Receipt"_s)
            << OptionalText(u"Total:"_s + blanks + u"x, amount 12.50"_s) << none << u"|12.5|CAD|purchase|"_s;
    }
    void detection()
    {
        QFETCH(QString, from);
        QFETCH(OptionalText, name);
        QFETCH(OptionalText, subject);
        QFETCH(OptionalText, textBody);
        QFETCH(OptionalText, htmlBody);
        QFETCH(QString, expected);
        MessageEnvelope envelope;
        envelope.id = u"M1"_s;
        envelope.fromAddress = from;
        envelope.fromName = name;
        envelope.subject = subject;
        envelope.date = QDateTime(QDate(2026, 3, 4), QTime(5, 6), Qt::UTC);
        std::optional<MessageBody> body;
        // The body is absent only when both parts are; one part alone still makes a body.
        if (textBody || htmlBody)
            body = MessageBody{u"M1"_s, textBody, htmlBody, {}, {}};
        const ReceiptDetector detector;
        const std::optional<DetectedReceipt> receipt = detector.detect(envelope, body);
        // QCOMPARE returns from the slot on failure, so past the next check the receipt exists and
        // the expected string is not empty.
        QCOMPARE(receipt.has_value(), !expected.isEmpty());
        if (!receipt)
            return;
        const QStringList parts = expected.split(u'|');
        if (!parts[0].isEmpty())
            QCOMPARE(receipt->vendor, parts[0]);
        QCOMPARE(receipt->amount.toString(), parts[1]);
        QCOMPARE(receipt->currency, parts[2]);
        QCOMPARE(receipt->category, parts[3]);
        // An empty last field stands for no order number, which must be nullopt and not an empty
        // string.
        QCOMPARE(receipt->orderNumber, parts[4].isEmpty() ? std::nullopt : std::optional<QString>(parts[4]));
        QCOMPARE(receipt->messageID, u"M1"_s);
        QCOMPARE(receipt->date, envelope.date);
        QCOMPARE(receipt->description, subject);
    }

    // Pins the exact output: keys in alphabetical order, the amount as a string with 19.990
    // shortened to 19.99, and the date without its time. The message ID is left out, and source is
    // a fixed value that the receipt does not supply.
    void theRequestBodyIsSortedAndEscaped()
    {
        const DetectedReceipt receipt{u"M1"_s,
                                      u"Shop/Co \"A\""_s,
                                      *Decimal::parse(u"19.990"_s),
                                      u"USD"_s,
                                      QDateTime(QDate(2026, 1, 2), QTime(4, 30), Qt::UTC),
                                      u"purchase"_s,
                                      u"\U0001F389 Caf\u00e9 receipt"_s,
                                      u"A-1"_s};
        // Read through the C++ escapes, the vendor is Shop\/Co \"A\" in the JSON: slash and quotes
        // are escaped, while the accented letter and the emoji stay as plain UTF-8.
        const QString expected = u"{\"amount\":\"19.99\",\"category\":\"purchase\",\"currency\":\"USD\","
                                 "\"date\":\"2026-01-02\",\"description\":\"\U0001F389 Caf\u00e9 receipt\","
                                 "\"orderNumber\":\"A-1\","
                                 "\"source\":\"orvane\",\"vendor\":\"Shop\\/Co \\\"A\\\"\"}"_s;
        // An emoji keeps both halves of its pair.
        QCOMPARE(ReceiptDetector::requestBody(receipt), expected.toUtf8());
    }
};

// The class has Q_OBJECT inside a .cpp file, so its moc output is included here, after the
// definition; without it the meta-object code would be missing when linking.
ORVANE_TEST_CLASS(ReceiptDetectorTests)
#include "ReceiptDetectorTests.moc"

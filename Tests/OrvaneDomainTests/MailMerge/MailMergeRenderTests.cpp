#include "TestRegistry.h"

#include "OrvaneDomain/MailMerge/MailMergeEngine.h"

#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

class MailMergeRenderTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void placeholdersAreFoundOnceByName()
    {
        const MailMergeTemplate merge(u"Hi {{ Name }}"_s, u"{{name}} and {{NAME}}, from {{ Company\t}}"_s,
                                      u"<p>{{name}} {{  }} {{{x}}}</p>"_s);
        QCOMPARE(merge.placeholders, (QStringList{u"name"_s, u"company"_s, QString(), u"{x"_s}));
        QCOMPARE(MailMergeTemplate::extractPlaceholders(u"{{a}b}} {{\nline }}"_s), QStringList{u"\nline"_s});

        const RenderedMessage message = MailMergeEngine::render(
            merge, {{u"Name"_s, u"Ann"_s}, {u"Email"_s, u"ann@example.org"_s}, {u"company"_s, u"Co"_s}});
        QCOMPARE(message.subject, u"Hi Ann"_s);
        QCOMPARE(message.bodyText, u"Ann and Ann, from Co"_s);
        // No key for the empty or the brace name: they stay as written.
        QCOMPARE(*message.bodyHTML, u"<p>Ann {{  }} {{{x}}}</p>"_s);
        QCOMPARE(message.recipientEmail, u"ann@example.org"_s);
    }

    void valuesAreSplicedAsTheyAre_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("rendered");
        QTest::newRow("dollar and backslash") << u"[{{v}}]"_s << u"v"_s << u"$1\\x \\1 $&"_s << u"[$1\\x \\1 $&]"_s;
        QTest::newRow("HTML unescaped") << u"<b>{{v}}</b>"_s << u"v"_s << u"<i>&amp; < &"_s << u"<b><i>&amp; < &</b>"_s;
        QTest::newRow("metacharacters in the key") << u"{{a.b}} {{a+b}} {{aXb}}"_s << u"a.b"_s << u"1"_s
                                                   << u"1 {{a+b}} {{aXb}}"_s;
        QTest::newRow("line breaks inside the braces") << u"{{\n v \n}}"_s << u"v"_s << u"x"_s << u"x"_s;
        QTest::newRow("no-break space inside") << u"{{\u00A0v\u2003}}"_s << u"v"_s << u"x"_s << u"x"_s;
        QTest::newRow("empty value removes") << u"a{{v}}b"_s << u"v"_s << QString() << u"ab"_s;
        QTest::newRow("empty key fills empty braces") << u"a{{ }}b"_s << QString() << u"x"_s << u"axb"_s;
        QTest::newRow("missing key stays") << u"{{ other }}"_s << u"v"_s << u"x"_s << u"{{ other }}"_s;
    }
    void valuesAreSplicedAsTheyAre()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, rendered);
        const RenderedMessage message = MailMergeEngine::render(MailMergeTemplate(text, text, text), {{key, value}});
        QCOMPARE(message.subject, rendered);
        QCOMPARE(message.bodyText, rendered);
        QCOMPARE(*message.bodyHTML, rendered);
        QCOMPARE(message.recipientEmail, QString());
    }

    void noHTMLBodyStaysAbsent()
    {
        const RenderedMessage message =
            MailMergeEngine::render(MailMergeTemplate(u"s"_s, u"b"_s, std::nullopt), {{u"EMAIL"_s, u"x@y"_s}});
        QVERIFY(!message.bodyHTML);
        QCOMPARE(message.recipientEmail, u"x@y"_s);
    }

    void autoDetectNormalisesColumns()
    {
        const QMap<QString, QString> map =
            FieldMapper::autoDetect({u"First Name"_s, u"e-mail"_s, u"ZIP"_s, u" Last\tName "_s});
        QCOMPARE(map.value(u"First Name"_s), u"first_name"_s);
        QCOMPARE(map.value(u"e-mail"_s), u"e_mail"_s);
        QCOMPARE(map.value(u"ZIP"_s), u"zip"_s);
        QCOMPARE(map.value(u" Last\tName "_s), u"_last\tname_"_s);
        QVERIFY(FieldMapper::autoDetect({}).isEmpty());
    }
};

ORVANE_TEST_CLASS(MailMergeRenderTests)
#include "MailMergeRenderTests.moc"

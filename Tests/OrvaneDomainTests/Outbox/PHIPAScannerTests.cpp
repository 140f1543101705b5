/*
 * Runs drafts through the health-information scanner and compares what it finds, how it grades the
 * risk and what it advises. Most cases sit in data tables: a slot ending in _data fills the rows,
 * and the slot of the same name runs once for each. Findings are flattened into strings by the
 * described helpers, so one list comparison checks type, text, place and order together. Separate
 * tests cover very long drafts, a comparison of lab values with a reference expression,
 * configuration changes, masking and tag removal. The last test covers the simpler check, which
 * reports unmasked text with an offset.
 */
#include "TestRegistry.h"

#include "OrvaneDomain/Outbox/PHIPAScanner.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;
using phiscan::RiskLevel;

namespace {

namespace sentence {
// The expected advice repeats the wording in full, so a changed word in the scanner's text fails
// the table below. The first four sentences go with the risk levels low to critical, and the one
// for the level comes first in the advice.
const QString low = u"NOTE: Minor patterns detected that could be health-related."_s;
const QString medium = u"CAUTION: Some content resembles personal health information."_s;
const QString high = u"WARNING: This email may contain personal health information."_s;
const QString critical = u"CRITICAL: This email likely contains identifiable patient health information."_s;
const QString healthCard = u"Consider removing health card numbers before sending."_s;
const QString record = u"Consider removing medical record numbers before sending."_s;
const QString name = u"Consider using initials instead of full patient names."_s;
const QString diagnosis = u"Consider removing diagnostic codes or using general terms."_s;
const QString medication = u"Medication names were detected; ensure patient context is not identifiable."_s;
const QString lab = u"Lab values detected; ensure they are not linked to an identifiable patient."_s;
// In the table this closes the advice for high and critical risk and is absent for low and medium.
const QString secure = u"Consider using a secure messaging platform for this communication."_s;
const QString nothing = u"No potential PHI detected."_s;
} // namespace sentence

// "type|match|location|confidence", one string per finding, in scan order.
QStringList described(const QList<phiscan::Finding> &findings)
{
    QStringList lines;
    for (const phiscan::Finding &finding : findings)
        lines.append(u"%1|%2|%3|%4"_s.arg(toString(finding.type), finding.match, finding.location)
                         .arg(finding.confidence));
    return lines;
}

// Differs from the overload above in its last field: a numeric offset into the checked text, with
// no location name or confidence.
QStringList described(const PHIPACheckResult &result)
{
    QStringList lines;
    for (const phicheck::PHIFinding &finding : result.findings)
        lines.append(u"%1|%2|%3"_s.arg(toString(finding.type), finding.snippet).arg(finding.position));
    return lines;
}

// Leaving out the HTML argument gives a draft without an HTML part, which is distinct from one
// whose HTML is an empty string.
ComposeDraft draft(QString subject, QString text, std::optional<QString> html = std::nullopt)
{
    ComposeDraft d;
    d.subject = std::move(subject);
    d.textBody = std::move(text);
    d.htmlBody = std::move(html);
    return d;
}

} // namespace

// The outgoing health-information scanner: its passes, masking, grading and
// advice, its configuration, and the simpler pattern check.
class PHIPAScannerTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scansSubjectBodyAndNames_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("findings");
        QTest::addColumn<QString>("risk");
        QTest::addColumn<QStringList>("advice");

        using namespace sentence;
        // The risk is streamed as a plain literal; QTest stores it as a QString, which matches the
        // column type.
        QTest::newRow("nothing at all") << QString() << QString() << QStringList() << QStringList() << "none"
                                        << QStringList{nothing};
        // The match starts at the digits and leaves out the words before them. It has 15
        // characters, so three stay on each side and nine become asterisks.
        QTest::newRow("health card with its word")
            << QString() << u"Health card: 1234 567 890 AB"_s << QStringList()
            << QStringList{u"healthCardNumber|123********* AB|body|0.9"_s} << "critical"
            << QStringList{critical, healthCard, secure};
        QTest::newRow("ten digits without a card word")
            << QString() << u"Ref 1234 567 890"_s << QStringList() << QStringList() << "none" << QStringList{nothing};
        // The match includes the letters MRN as well as the number: 12 characters, six of them
        // masked. The next row shows that this pass is case-sensitive.
        QTest::newRow("record number in capitals")
            << QString() << u"MRN: 1234567"_s << QStringList() << QStringList{u"hospitalRecord|MRN******567|body|0.85"_s}
            << "critical" << QStringList{critical, record, secure};
        QTest::newRow("record number in lower case")
            << QString() << u"mrn: 1234567"_s << QStringList() << QStringList() << "none" << QStringList{nothing};
        // This billing pattern takes ohip in lower case only, as the row after it shows, so making
        // it ignore case would break that row.
        QTest::newRow("ohip billing in lower case")
            << QString() << u"ohip 123456"_s << QStringList() << QStringList{u"providerNumber|ohi*****456|body|0.8"_s}
            << "medium" << QStringList{medium};
        QTest::newRow("OHIP in capitals is no billing number")
            << QString() << u"OHIP 123456"_s << QStringList() << QStringList() << "none" << QStringList{nothing};
        QTest::newRow("CPSO number")
            << QString() << u"CPSO 12345"_s << QStringList() << QStringList{u"providerNumber|CPS****345|body|0.9"_s}
            << "medium" << QStringList{medium};
        // A diagnosis code is reported unmasked, unlike card, record, provider and name findings.
        // It needs a context word in the same text; the rows below drop the context, or put it in
        // the subject while the code is in the body, and find nothing.
        QTest::newRow("diagnosis code with context")
            << QString() << u"Patient diagnosed with E11.9"_s << QStringList()
            << QStringList{u"diagnosis|E11.9|body|0.8"_s} << "medium" << QStringList{medium, diagnosis};
        QTest::newRow("provisional U code refused")
            << QString() << u"Patient diagnosed with U07.1"_s << QStringList() << QStringList() << "none"
            << QStringList{nothing};
        QTest::newRow("code without context")
            << QString() << u"Order E11.9 shipped"_s << QStringList() << QStringList() << "none" << QStringList{nothing};
        QTest::newRow("context judged per text")
            << u"Patient update"_s << u"Order E11.9 shipped"_s << QStringList() << QStringList() << "none"
            << QStringList{nothing};
        // The word Patient is part of the match, so the mask shows its first three letters and the
        // last three of the surname. In the rows above, Patient followed by a lower-case word
        // yields no name.
        QTest::newRow("patient name")
            << QString() << u"Patient John Smith"_s << QStringList()
            << QStringList{u"patientName|Pat************ith|body|0.8"_s} << "critical"
            << QStringList{critical, name, secure};
        QTest::newRow("medication without context")
            << QString() << u"Take aspirin daily"_s << QStringList() << QStringList{u"medication|aspirin|body|0.5"_s}
            << "low" << QStringList{low, medication};
        // Both entries are reported although one lies inside the other. The shorter comes first
        // even though it starts eight characters later, so findings of one kind need not follow
        // their position in the text.
        QTest::newRow("medication inside another entry")
            << QString() << u"ethinyl estradiol"_s << QStringList()
            << QStringList{u"medication|estradiol|body|0.5"_s, u"medication|ethinyl estradiol|body|0.5"_s} << "low"
            << QStringList{low, medication};
        // Aspirin alone grades as low, but three different kinds together reach high. The lab
        // value has no context word and gets 0.35, against 0.7 in the next row. The date of birth
        // adds no advice sentence of its own.
        QTest::newRow("three kinds make high")
            << QString() << u"aspirin 5.2 mmol/L DOB 01/02/1990"_s << QStringList()
            << QStringList{u"medication|aspirin|body|0.5"_s, u"labResult|5.2 mmol/L|body|0.35"_s,
                           u"dateOfBirth|DOB********990|body|0.85"_s}
            << "high" << QStringList{high, medication, lab, secure};
        QTest::newRow("lab value with context, micro sign")
            << QString() << u"lab: 14 \u00B5mol/L"_s << QStringList() << QStringList{u"labResult|14 \u00B5mol/L|body|0.7"_s}
            << "medium" << QStringList{medium, lab};
        // The same number in subject and body gives two findings, in the order subject, body,
        // attachment names. The record advice still appears once, and notes.txt adds nothing.
        QTest::newRow("locations in order, repeats kept")
            << u"MRN 1234567"_s << u"MRN 1234567"_s << QStringList{u"notes.txt"_s, u"MRN 7654321.pdf"_s}
            << QStringList{u"hospitalRecord|MRN*****567|subject|0.85"_s, u"hospitalRecord|MRN*****567|body|0.85"_s,
                           u"hospitalRecord|MRN*****321|attachment name|0.85"_s}
            << "critical" << QStringList{critical, record, secure};
    }

    void scansSubjectBodyAndNames()
    {
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QFETCH(QStringList, names);
        QFETCH(QStringList, findings);
        QFETCH(QString, risk);
        QFETCH(QStringList, advice);

        const PHIPAScanner scanner;
        const phiscan::ScanResult result = scanner.scan(subject, body, names);
        QCOMPARE(described(result.findings), findings);
        // The flag must agree with the list: set when there is at least one finding, clear when
        // there is none.
        QCOMPARE(result.containsPHI, !findings.isEmpty());
        QCOMPARE(toString(result.riskLevel), risk);
        // The sentences are joined by single spaces, so their order in the table matters as much
        // as their wording.
        QCOMPARE(result.recommendation, advice.join(u' '));
    }

    // Drafts on which the lab value expression, left to search the whole
    // text, read a run of digits to its end from each of its digits: each
    // took minutes.
    void labValuesOfHostileDrafts_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("a million digits") << u"1"_s.repeated(1000000) << QStringList();
        const QString digits = u"1"_s.repeated(300000) + u"."_s + u"2"_s.repeated(300000);
        // The whole number of 600001 characters comes back with its unit: lab values are neither
        // masked nor shortened.
        QTest::newRow("a long number with its unit") << digits + u" mg/dL"_s << QStringList{digits + u" mg/dL"_s};
        // The long number is followed by a space and another digit, not a unit, so it is no value.
        // The short one ends at the caret because the unit is x10^ and the exponent after it is
        // not taken.
        QTest::newRow("a long number, then a short value")
            << digits + u" 5 x10^9"_s << QStringList{u"5 x10^"_s};
        // Every run of digits is tried: each try once read the whole draft
        // again to check it, as a draft with a broken character still must.
        QTest::newRow("many short numbers, then a value")
            << u"at 14pt "_s.repeated(150000) + u"5 mg/dL"_s << QStringList{u"5 mg/dL"_s};
        QTest::newRow("a broken character, then a value")
            << QString(QChar(0xD800)) + u" 12 and 5 mg/dL"_s << QStringList{u"5 mg/dL"_s};
    }
    void labValuesOfHostileDrafts()
    {
        QFETCH(QString, body);
        QFETCH(QStringList, expected);
        QStringList found;
        for (const phiscan::Finding &finding : PHIPAScanner().scan(QString(), body, {}).findings) {
            // Other passes may also report something in these drafts; only lab values count here.
            if (finding.type == phiscan::PHIType::labResult)
                found.append(finding.match);
        }
        QCOMPARE(found, expected);
    }

    // The lab values found are those the expression finds over the whole
    // text, on drafts made of its own pieces.
    void labValuesAreThoseOfTheWholeTextSearch()
    {
        // The reference for the comparison. Without the Unicode option \d takes ASCII digits only,
        // while \s also takes tabs and line breaks. A match may begin inside a longer run: in
        // 1.12.0mg/dL the try at the first digit fails at the second point, and the search then
        // finds 12.0mg/dL.
        static const QRegularExpression whole(u"\\d+\\.?\\d*\\s*(?:mg/dL|mmol/L|mEq/L|g/dL|U/L|IU/L|ng/mL|pg/mL|umol/L|\u00B5mol/L|cells/uL|x10\\^)"_s);
        // Besides whole units the pieces hold near misses: the cut-off mg/d and x10, the
        // upper-case MG/DL, and an Arabic-Indic digit that the expression does not count as a
        // digit.
        const QStringList pieces{u"1"_s,     u"12"_s,     u"0"_s,      u"."_s,     u" "_s,       u"\t"_s,
                                 u"\n"_s,   u"mg/dL"_s,  u"mmol/L"_s, u"x10^"_s,  u"\u00B5mol/L"_s, u"U/L"_s,
                                 u"IU/L"_s,  u"g/dL"_s,   u"mg/d"_s,   u"x10"_s,   u"a"_s,       u"\u0663"_s,
                                 u"cells/uL"_s, u"MG/DL"_s};
        // The fixed seed gives the same drafts on every run, so a failure can be repeated.
        QRandomGenerator random(20240611);
        QStringList drafts{u"Glucose 5.2 mmol/L, Hb 13 g/dL"_s, u"lab: 14 \u00B5mol/L"_s, u"WBC 7.5x10^9/L"_s};
        for (int i = 0; i < 4000; ++i) {
            QString text;
            // The upper bound is exclusive, so a draft has 1 to 13 pieces.
            for (int n = int(random.bounded(1, 14)); n > 0; --n)
                text += pieces.at(random.bounded(pieces.size()));
            drafts.append(text);
        }
        const PHIPAScanner scanner;
        // std::as_const keeps the loop from detaching the shared list.
        for (const QString &text : std::as_const(drafts)) {
            QStringList expected;
            for (auto it = whole.globalMatch(text); it.hasNext();)
                expected.append(it.next().captured(0));
            QStringList found;
            for (const phiscan::Finding &finding : scanner.scan(QString(), text, {}).findings) {
                if (finding.type == phiscan::PHIType::labResult)
                    found.append(finding.match);
            }
            // The message carries the draft itself, which is needed to reproduce a mismatch.
            QVERIFY2(found == expected, qPrintable(text));
        }
    }

    // Four neighbouring pairs are enough to fix the whole order from none to critical.
    void riskLevelsAreOrdered()
    {
        QVERIFY(RiskLevel::none < RiskLevel::low);
        QVERIFY(RiskLevel::low < RiskLevel::medium);
        QVERIFY(RiskLevel::medium < RiskLevel::high);
        QVERIFY(RiskLevel::high < RiskLevel::critical);
    }

    void configurationFiltersFindings_data()
    {
        QTest::addColumn<QStringList>("initialAllowlist");
        QTest::addColumn<QStringList>("addedAllowlist");
        QTest::addColumn<QStringList>("disabled");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("matches");

        // The added Aspirin is stored as aspirin and suppresses that finding, while ibuprofen
        // remains.
        QTest::newRow("added entries are lower-cased")
            << QStringList() << QStringList{u"Aspirin"_s} << QStringList() << u"Take aspirin and ibuprofen"_s
            << QStringList{u"ibuprofen"_s};
        // Entries passed to the constructor are not lower-cased, and a finding's text is compared
        // in lower case, so Aspirin with a capital suppresses nothing.
        QTest::newRow("entries given at creation stay as given")
            << QStringList{u"Aspirin"_s} << QStringList() << QStringList() << u"Take aspirin"_s
            << QStringList{u"aspirin"_s};
        // The allowlist is compared with the text as reported, after masking. To let this number
        // through, an entry must read MRN******567, as in the next row; the raw number has no
        // effect.
        QTest::newRow("the raw text does not allow a masked finding")
            << QStringList() << QStringList{u"MRN: 1234567"_s} << QStringList() << u"MRN: 1234567"_s
            << QStringList{u"MRN******567"_s};
        QTest::newRow("the masked text does")
            << QStringList() << QStringList{u"MRN******567"_s} << QStringList() << u"MRN: 1234567"_s << QStringList();
        // Two patterns report under this one type, so switching it off silences both.
        QTest::newRow("provider numbers off: billing and CPSO both")
            << QStringList() << QStringList() << QStringList{u"providerNumber"_s} << u"ohip 123456, CPSO 12345"_s
            << QStringList();
        QTest::newRow("one kind off leaves the others")
            << QStringList() << QStringList() << QStringList{u"medication"_s} << u"aspirin MRN 1234567"_s
            << QStringList{u"MRN*****567"_s};
    }

    void configurationFiltersFindings()
    {
        QFETCH(QStringList, initialAllowlist);
        QFETCH(QStringList, addedAllowlist);
        QFETCH(QStringList, disabled);
        QFETCH(QString, body);
        QFETCH(QStringList, matches);

        phiscan::Configuration configuration = phiscan::Configuration::defaults();
        // Replaces the default allowlist entirely, while the enabled types keep their defaults.
        configuration.allowlist = QSet<QString>(initialAllowlist.begin(), initialAllowlist.end());
        PHIPAScanner scanner(configuration);
        scanner.addToAllowlist(QSet<QString>(addedAllowlist.begin(), addedAllowlist.end()));
        // The parsed type is dereferenced unchecked, so the names in the disabled column must be
        // valid type names.
        for (const QString &type : disabled)
            scanner.setEnabled(*fromString<phiscan::PHIType>(type), false);

        QStringList found;
        for (const phiscan::Finding &finding : scanner.scan(QString(), body).findings)
            found.append(finding.match);
        QCOMPARE(found, matches);
    }

    // One scanner is kept through all the steps, since the point is that each scan uses the
    // settings in force when it is called.
    void configurationChangesApplyToLaterScans()
    {
        PHIPAScanner scanner;
        scanner.setEnabled(phiscan::PHIType::hospitalRecord, false);
        QVERIFY(!scanner.scan(QString(), u"MRN 1234567"_s).containsPHI);
        scanner.setEnabled(phiscan::PHIType::hospitalRecord, true);
        QVERIFY(scanner.scan(QString(), u"MRN 1234567"_s).containsPHI);
        // An empty set of types means that nothing is scanned for, not that the defaults apply.
        // The text holds a name, a record number and a medication, each found with default
        // settings.
        scanner.updateConfiguration({.enabledTypes = {}, .allowlist = {}});
        QVERIFY(!scanner.scan(u"Patient John Smith"_s, u"MRN 1234567 aspirin"_s).containsPHI);
    }

    void redactsByUserPerceivedCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("masked");
        // Up to eight characters, two stay on each side; from nine on, three do. Each hidden
        // character becomes one asterisk, so the length in characters is kept.
        QTest::newRow("short") << u"ab1cd"_s << u"ab*cd"_s;
        QTest::newRow("eight keep two a side") << u"abcdefgh"_s << u"ab****gh"_s;
        QTest::newRow("nine keep three a side") << u"abcdefghi"_s << u"abc***ghi"_s;
        QTest::newRow("health card") << u"1234 567 890 AB"_s << u"123********* AB"_s;
        // A combining accent is part of its letter: nine characters, ten code units.
        QTest::newRow("combining mark") << u"e\u0301bcdefghi"_s << u"e\u0301bc***ghi"_s;
    }

    void redactsByUserPerceivedCharacters()
    {
        QFETCH(QString, text);
        QFETCH(QString, masked);
        QCOMPARE(PHIPAScanner::redact(text), masked);
    }

    void stripsTags_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        // The words run together because no space replaces a tag. That lets a number split by
        // markup still match, as the draft scan below needs.
        QTest::newRow("tags removed, nothing put in") << u"<p>Hello</p><b>World"_s << u"HelloWorld"_s;
        QTest::newRow("lone brackets stay") << u"a > b < c"_s << u"a > b < c"_s;
        // The bracket before z has no closing partner, so it stays, and the entity is left
        // undecoded.
        QTest::newRow("unclosed tag stays") << u"x <b>y< z &amp;"_s << u"x y< z &amp;"_s;
    }

    void stripsTags()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(PHIPAScanner::stripHTML(html), text);
    }

    void draftScanReadsTextAndUntaggedHTMLButNoAttachments()
    {
        // Once the tags are gone the HTML reads MRN: 1234567, which gives the 12-character match
        // expected below, reported under body like plain text.
        ComposeDraft d = draft(QString(), u"Hello"_s, u"<b>MRN</b>: 1234567"_s);
        // As body text this name would be a patientName finding. Scanning a draft leaves
        // attachment names out; they are covered only when passed to the other scan overload.
        d.attachments.append(DraftAttachment{.filename = u"Patient John Smith.pdf"_s, .mimeType = u"application/pdf"_s});
        const phiscan::ScanResult result = PHIPAScanner().scan(d);
        QCOMPARE(described(result.findings), QStringList{u"hospitalRecord|MRN******567|body|0.85"_s});
    }

    void simpleCheck_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("findings");

        // The full scan refuses mrn in lower case; this check accepts it and returns the text
        // unmasked.
        QTest::newRow("lower-case record number")
            << u"mrn: 1234567"_s << QString() << QString()
            << QStringList{u"medicalRecordNumber|mrn: 1234567|0"_s};
        QTest::newRow("any word passes for a name")
            << u"the patient was seen today"_s << QString() << QString()
            << QStringList{u"patientName|patient was seen today|4"_s};
        // The snippet stops after 60 characters, in the middle of disease. The offset is 1 because
        // one separator follows the empty subject.
        QTest::newRow("diagnosis phrase cut at 60")
            << QString() << u"diagnosed with type 2 diabetes mellitus and chronic kidney disease stage three; ok"_s
            << QString()
            << QStringList{u"diagnosis|diagnosed with type 2 diabetes mellitus and chronic kidney d|1"_s};
        // The emoji takes two UTF-16 units, then come a separator, the empty text and another
        // separator: 2 + 1 + 0 + 1 = 4.
        QTest::newRow("HTML without tags, positions in UTF-16")
            << u"\U0001F600"_s << QString() << u"<p>DOB: 01/02/1990</p>"_s
            << QStringList{u"dateOfBirth|DOB: 01/02/1990|4"_s};
        // The diagnosis stands first in the text but is listed last, so the list follows the
        // patterns and not the offsets. The subject is 27 units long and one separator follows,
        // which puts the card number at 28.
        QTest::newRow("pattern order, then match order")
            << u"ICD-10: E11.9 born 1/2/1990"_s << u"ohip 1234 567 890"_s << QString()
            << QStringList{u"dateOfBirth|born 1/2/1990|14"_s, u"healthCardNumber|ohip 1234 567 890|28"_s,
                           u"diagnosis|ICD-10: E11.9|0"_s};
        QTest::newRow("nothing") << u"Lunch"_s << u"at noon"_s << QString() << QStringList();
    }

    void simpleCheck()
    {
        QFETCH(QString, subject);
        QFETCH(QString, text);
        QFETCH(QString, html);
        QFETCH(QStringList, findings);

        // A null QString in the html column stands for a draft with no HTML part.
        const PHIPACheckResult result =
            PHIPAScanner().checkPHIPA(draft(subject, text, html.isNull() ? std::nullopt : std::optional(html)));
        QCOMPARE(described(result), findings);
        QCOMPARE(result.containsPHI, !findings.isEmpty());
    }
};

ORVANE_TEST_CLASS(PHIPAScannerTests)
#include "PHIPAScannerTests.moc"

#include "TestRegistry.h"

#include "OrvaneCore/Text/IcuRegex.h"
#include "OrvaneDomain/Security/TrackingPixelDetector.h"

#include <QRandomGenerator>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

// "name|domain" per tracker, in the order found.
QStringList found(const QString &html)
{
    QStringList result;
    for (const DetectedTracker &tracker : TrackingPixelDetector::detect(html))
        result.append(tracker.name + u'|' + tracker.domain);
    return result;
}

// "tag|src" per image tag.
QStringList tagsOf(const QList<TrackingPixelDetector::detail::ImageTag> &tags)
{
    QStringList result;
    for (const TrackingPixelDetector::detail::ImageTag &tag : tags)
        result.append(tag.tag + u'|' + tag.src);
    return result;
}

// The tags as the plain expression finds them, one find() after another.
QStringList tagsByPlainSearch(const QString &html)
{
    static const std::unique_ptr<icu::RegexPattern> image =
        IcuRegex::compile(uR"(<img\b[^>]*src\s*=\s*["']([^"']+)["'][^>]*>)"_s, UREGEX_CASE_INSENSITIVE);
    QStringList result;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = IcuRegex::toICU(html);
    std::unique_ptr<icu::RegexMatcher> matcher(image->matcher(input, status));
    while (matcher->find(status) && U_SUCCESS(status))
        result.append(IcuRegex::fromICU(matcher->group(0, status)) + u'|'
                      + IcuRegex::fromICU(matcher->group(1, status)));
    return result;
}

} // namespace

class TrackingPixelDetectorTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void detect_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("trackers");
        const QString pixel = uR"(<img width="1" height="1" src="https://t.example/open/abc.gif">)"_s;
        const QString sendgrid = uR"(<img src="https://u1.sendgrid.net/wf/open?x=1" alt="">)"_s;
        QTest::newRow("no image") << u"<p>Hello</p>"_s << QStringList{};
        QTest::newRow("unquoted source") << u"<img src=https://u1.sendgrid.net/o.gif width=1>"_s << QStringList{};
        QTest::newRow("visible image of a service")
            << uR"(<img src="https://cdn.mailchimp.com/logo.png" width="600">)"_s
            << QStringList{u"Mailchimp|mailchimp.com"_s};
        QTest::newRow("two images of one service")
            << sendgrid + uR"(<img src='https://u2.sendgrid.net/b.png'>)"_s << QStringList{u"SendGrid|sendgrid.net"_s};
        QTest::newRow("both domains of one service, the first image's kept")
            << uR"(<img src="https://x.mailchimp.com/a.png"><img src="https://mandrillapp.com/track/open.php">)"_s
            << QStringList{u"Mailchimp|mailchimp.com"_s};
        QTest::newRow("both domains in one address, the earlier entry kept")
            << uR"(<img src="https://x.mailchimp.com/r?via=mandrillapp.com">)"_s
            << QStringList{u"Mailchimp|mandrillapp.com"_s};
        QTest::newRow("hidden pixel") << pixel << QStringList{u"Email tracker|"_s};
        QTest::newRow("a second hidden pixel adds nothing")
            << pixel + uR"(<img style="display:none" src="https://t2.example/beacon.gif">)"_s
            << QStringList{u"Email tracker|"_s};
        QTest::newRow("pixel before a service") << pixel + sendgrid
                                                << QStringList{u"Email tracker|"_s, u"SendGrid|sendgrid.net"_s};
        QTest::newRow("pixel after a service") << sendgrid + pixel << QStringList{u"SendGrid|sendgrid.net"_s};
        QTest::newRow("width 10 is not hidden")
            << uR"(<img width="10" height="100" src="https://t.example/open.gif">)"_s << QStringList{};
        QTest::newRow("half opacity is hidden")
            << uR"(<img style="opacity:0.5" src="https://t.example/pixel.gif">)"_s << QStringList{u"Email tracker|"_s};
        QTest::newRow("hidden without a tracking word")
            << uR"(<img width="1" src="https://t.example/spacer.gif">)"_s << QStringList{};
        QTest::newRow("upper-case markup")
            << uR"(<IMG STYLE="DISPLAY:NONE" SRC="HTTPS://T.EXAMPLE/TRACK.GIF">)"_s << QStringList{u"Email tracker|"_s};
        QTest::newRow("domain in the query")
            << uR"(<img src="https://img.example/p.gif?ref=klaviyo.com">)"_s << QStringList{u"Klaviyo|klaviyo.com"_s};
        QTest::newRow("the last quoted src of a tag")
            << uR"(<img src="https://cdn.example/a.png" data-src="https://t.hubspot.com/o.gif">)"_s
            << QStringList{u"HubSpot|hubspot.com"_s};
    }
    void detect()
    {
        QFETCH(QString, html);
        QFETCH(QStringList, trackers);
        QCOMPARE(found(html), trackers);
    }

    void imageTagsOfHostileBodies_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("tags");
        const QString sendgrid = uR"(<img src="https://u1.sendgrid.net/o.gif">)"_s;
        QTest::newRow("quoted sources in tags that never close") << u"<img src='a' "_s.repeated(8000) << QStringList{};
        QTest::newRow("many openings before one close, then a real tag")
            << u"<img a "_s.repeated(40000) + u">"_s + sendgrid
            << QStringList{sendgrid + u"|https://u1.sendgrid.net/o.gif"_s};
        QTest::newRow("openings that are not tags")
            << u"<imgx src='a' "_s.repeated(20000) + u">"_s << QStringList{};
    }
    void imageTagsOfHostileBodies()
    {
        QFETCH(QString, html);
        QTEST(tagsOf(TrackingPixelDetector::detail::imageTags(html)), "tags");
    }

    // The tags found are those of the plain expression, on short bodies made
    // of the pieces it reads (and letters that fold to its own).
    void imageTagsAreThoseOfThePlainExpression()
    {
        const QStringList pieces{u"<img"_s, u"<IMG"_s, u"<imgx"_s, u" "_s, u"\t"_s, u"src"_s, u"SRC"_s, u"\u017Frc"_s,
                                 u"data-src"_s, u"="_s, u"'"_s, u"\""_s, u">"_s, u"a"_s, u"x/y"_s, u"\u0130"_s, u"<"_s};
        QRandomGenerator random(20250310);
        for (int round = 0; round < 4000; ++round) {
            QString html;
            for (int count = int(random.bounded(16)); count > 0; --count)
                html += pieces.at(int(random.bounded(pieces.size())));
            QCOMPARE(tagsOf(TrackingPixelDetector::detail::imageTags(html)), tagsByPlainSearch(html));
        }
    }

    void everyServiceOfTheTableIsNamedOnceInItsOrder()
    {
        const QStringList domains{
            u"mailtrack.io"_s,   u"readnotify.com"_s,   u"getnotify.com"_s,     u"yesware.com"_s,
            u"hubspot.com"_s,    u"sendgrid.net"_s,     u"mandrillapp.com"_s,   u"mailchimp.com"_s,
            u"constantcontact.com"_s, u"mailgun.org"_s, u"intercom-mail.com"_s, u"intercom.io"_s,
            u"mixmax.com"_s,     u"streak.com"_s,       u"bananatag.com"_s,     u"postmarkapp.com"_s,
            u"convertkit.com"_s, u"getdrip.com"_s,      u"activecampaign.com"_s, u"klaviyo.com"_s,
            u"sendinblue.com"_s, u"mailerlite.com"_s,   u"cmail19.com"_s,       u"cmail20.com"_s,
            u"exacttarget.com"_s, u"mktomail.com"_s,    u"pardot.com"_s};
        QString html;
        for (const QString &domain : domains)
            html += u"<img src=\"https://a."_s + domain + u"/o.gif\">"_s;
        QStringList names;
        for (const DetectedTracker &tracker : TrackingPixelDetector::detect(html))
            names.append(tracker.name);
        QCOMPARE(names, (QStringList{u"Mailtrack"_s, u"ReadNotify"_s, u"GetNotify"_s, u"Yesware"_s, u"HubSpot"_s,
                                     u"SendGrid"_s, u"Mailchimp"_s, u"Constant Contact"_s, u"Mailgun"_s,
                                     u"Intercom"_s, u"Mixmax"_s, u"Streak"_s, u"Bananatag"_s, u"Postmark"_s,
                                     u"ConvertKit"_s, u"Drip"_s, u"ActiveCampaign"_s, u"Klaviyo"_s, u"Brevo"_s,
                                     u"MailerLite"_s, u"Campaign Monitor"_s, u"Salesforce Marketing"_s,
                                     u"Marketo"_s, u"Pardot"_s}));
    }
};

ORVANE_TEST_CLASS(TrackingPixelDetectorTests)
#include "TrackingPixelDetectorTests.moc"

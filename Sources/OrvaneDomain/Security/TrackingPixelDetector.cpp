#include "OrvaneDomain/Security/TrackingPixelDetector.h"

#include "OrvaneCore/Text/IcuRegex.h"

#include <QSet>

#include <utility>

using namespace Qt::StringLiterals;

namespace orvane::TrackingPixelDetector {

namespace {

// (domain, name), in the order the walk tries them: several services send
// from two domains under one name.
constexpr std::pair<const char16_t *, const char16_t *> kTrackerMap[] = {
    {u"mailtrack.io", u"Mailtrack"},
    {u"readnotify.com", u"ReadNotify"},
    {u"getnotify.com", u"GetNotify"},
    {u"yesware.com", u"Yesware"},
    {u"hubspot.com", u"HubSpot"},
    {u"sendgrid.net", u"SendGrid"},
    {u"mandrillapp.com", u"Mailchimp"},
    {u"mailchimp.com", u"Mailchimp"},
    {u"constantcontact.com", u"Constant Contact"},
    {u"mailgun.org", u"Mailgun"},
    {u"intercom-mail.com", u"Intercom"},
    {u"intercom.io", u"Intercom"},
    {u"mixmax.com", u"Mixmax"},
    {u"streak.com", u"Streak"},
    {u"bananatag.com", u"Bananatag"},
    {u"postmarkapp.com", u"Postmark"},
    {u"convertkit.com", u"ConvertKit"},
    {u"getdrip.com", u"Drip"},
    {u"activecampaign.com", u"ActiveCampaign"},
    {u"klaviyo.com", u"Klaviyo"},
    {u"sendinblue.com", u"Brevo"},
    {u"mailerlite.com", u"MailerLite"},
    {u"cmail19.com", u"Campaign Monitor"},
    {u"cmail20.com", u"Campaign Monitor"},
    {u"exacttarget.com", u"Salesforce Marketing"},
    {u"mktomail.com", u"Marketo"},
    {u"pardot.com", u"Pardot"},
};

constexpr const char16_t *kHiddenMarkers[] = {
    u"width=\"1\"",   u"width='1'",     u"height=\"1\"",       u"height='1'",
    u"display:none",  u"display: none", u"opacity:0",          u"opacity: 0",
    u"visibility:hidden", u"visibility: hidden",
};

constexpr const char16_t *kUnnamedWords[] = {u"track", u"open", u"pixel", u"beacon"};

const QString kUnknown = u"Unknown"_s;

bool containsAny(const QString &text, const auto &needles)
{
    for (const char16_t *needle : needles) {
        if (text.contains(QString::fromUtf16(needle)))
            return true;
    }
    return false;
}

} // namespace

namespace detail {

QList<ImageTag> imageTags(const QString &html)
{
    // The part before src is greedy: of several quoted src values in one tag
    // (data-src included), the last one is the image's.
    static const std::unique_ptr<icu::RegexPattern> image =
        IcuRegex::compile(uR"(<img\b[^>]*src\s*=\s*["']([^"']+)["'][^>]*>)"_s, UREGEX_CASE_INSENSITIVE);
    static const std::unique_ptr<icu::RegexPattern> opening = IcuRegex::compile(uR"(<img\b)"_s, UREGEX_CASE_INSENSITIVE);

    // Left to find(), the expression retries every "<img" of a tag that never
    // closes as it should and reads on to the end each time: a body of
    // unclosed tags took minutes. The same expression is tried here only
    // where a match can begin.
    QList<ImageTag> tags;
    const qsizetype lastClose = html.lastIndexOf(u'>');
    if (lastClose < 0)
        return tags; // every match ends with a '>'
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = IcuRegex::toICU(html);
    std::unique_ptr<icu::RegexMatcher> tag(image->matcher(input, status));
    std::unique_ptr<icu::RegexMatcher> open(opening->matcher(input, status));
    if (U_FAILURE(status))
        return tags;
    const auto tryAt = [&](icu::RegexMatcher &matcher, qsizetype start) {
        return IcuRegex::matchesAt(matcher, int32_t(start), int32_t(lastClose + 1));
    };
    qsizetype from = 0;
    for (;;) {
        // ICU folds no other letter to i, m or g: Qt's caseless search finds the same openings.
        const qsizetype start = html.indexOf("<img"_L1, from, Qt::CaseInsensitive);
        if (start < 0 || start >= lastClose || U_FAILURE(status))
            break;
        if (tryAt(*tag, start)) {
            tags.append({IcuRegex::fromICU(tag->group(0, status)), IcuRegex::fromICU(tag->group(1, status))});
            from = tag->end(status);
            continue;
        }
        // A tag that opens and still fails has no src from which the rest
        // matches; a later "<img" before its first '>' could only use some
        // of those same src, so it fails too.
        from = tryAt(*open, start) ? html.indexOf(u'>', start) + 1 : start + 1;
    }
    return tags;
}

} // namespace detail

QList<DetectedTracker> detect(const QString &html)
{
    QList<DetectedTracker> found;
    QSet<QString> seen;
    for (const detail::ImageTag &image : detail::imageTags(html)) {
        const QString src = image.src.toLower();
        const QString tag = image.tag.toLower();
        const bool hidden = containsAny(tag, kHiddenMarkers);
        for (const auto &[domain, name] : kTrackerMap) {
            const QString service = QString::fromUtf16(name);
            if (src.contains(QString::fromUtf16(domain)) && !seen.contains(service)) {
                found.append({service, QString::fromUtf16(domain)});
                seen.insert(service);
            }
        }
        if (hidden && found.isEmpty() && !seen.contains(kUnknown) && containsAny(src, kUnnamedWords)) {
            found.append({u"Email tracker"_s, QString()});
            seen.insert(kUnknown);
        }
    }
    return found;
}

} // namespace orvane::TrackingPixelDetector

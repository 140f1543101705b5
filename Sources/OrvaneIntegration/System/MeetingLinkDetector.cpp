/*
 * Finds video meeting links in message text and opens them. Detection runs a table of patterns
 * over the text, then puts each match through a separate host rule, because the patterns alone
 * also match look-alike hosts. A link found this way carries its provider, which later selects the
 * same host rule again. Opening repeats that rule, adds stricter checks on the host, turns http
 * into https, and only then hands the address to an installed application or to the general link
 * handler.
 */
#include "OrvaneIntegration/System/MeetingLinkDetector.h"

#include "OrvaneCore/Desktop/InstalledApplications.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Text/IcuRegex.h"

#include <QSet>
#include <QUuid>

#include <unicode/uchar.h>

#include <memory>
#include <vector>

namespace orvane {

ORVANE_LOG_CATEGORY(lcMeetingLinkDetector, "MeetingLinkDetector")

namespace {

// The services' join-link hosts; each appears escaped in its pattern and
// plain in the host rule.
const QString zoomDomain = QStringLiteral("zoom.us");
const QString teamsBusinessHost = QStringLiteral("teams.microsoft.com");
const QString teamsPersonalHost = QStringLiteral("teams.live.com");
const QString meetHost = QStringLiteral("meet.google.com");
const QString webexDomain = QStringLiteral("webex.com");
const QString gotoShortDomain = QStringLiteral("gotomeet.me");
const QString gotoMeetingDomain = QStringLiteral("gotomeeting.com");
const QString faceTimeHost = QStringLiteral("facetime.apple.com");

// Turns "zoom.us" into "zoom\.us". An unescaped dot would match any character, so "zoomxus" would
// pass the pattern too.
QString escaped(const QString &host)
{
    QString out = host;
    return out.replace(u'.', QStringLiteral("\\."));
}

struct ProviderPattern {
    MeetingProvider provider;
    std::unique_ptr<icu::RegexPattern> pattern;
};

// Gives null when the pattern does not compile, so callers must check before using the result.
std::unique_ptr<icu::RegexPattern> compileCaseInsensitive(const QString &pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(IcuRegex::toICU(pattern), UREGEX_CASE_INSENSITIVE, parseError, status));
    if (U_FAILURE(status))
        return nullptr;
    return compiled;
}

// Compiled once, on the first call, and shared afterwards. A provider may have several rows, and
// the row order sets the order of the detected links.
const std::vector<ProviderPattern> &patterns()
{
    static const std::vector<ProviderPattern> rows = [] {
        // The prefixes differ in the hosts they allow. This one takes a bare domain, subdomains
        // and also look-alikes such as "notzoom.us", which the host rule must reject. The plain
        // one fits exact hosts only, and the dotted one demands a subdomain: "acme.webex.com"
        // matches, "webex.com" does not.
        const QString anyPrefix = QStringLiteral("https?://[\\w.-]*");
        const QString plain = QStringLiteral("https?://");
        const QString dottedPrefix = QStringLiteral("https?://[\\w.-]*\\.");
        const std::vector<std::pair<MeetingProvider, QString>> table{
            {MeetingProvider::zoom, anyPrefix + escaped(zoomDomain) + QStringLiteral("/j/(\\d+)(\\?pwd=[\\w.-]+)?")},
            {MeetingProvider::zoom, anyPrefix + escaped(zoomDomain) + QStringLiteral("/my/[\\w.-]+")},
            {MeetingProvider::microsoftTeams,
             plain + escaped(teamsBusinessHost) + QStringLiteral("/l/meetup-join/[\\w%.-]+")},
            {MeetingProvider::microsoftTeams, plain + escaped(teamsPersonalHost) + QStringLiteral("/meet/[\\w.-]+")},
            {MeetingProvider::googleMeet, plain + escaped(meetHost) + QStringLiteral("/[\\w-]+")},
            {MeetingProvider::webex, dottedPrefix + escaped(webexDomain) + QStringLiteral("/meet/[\\w.-]+")},
            {MeetingProvider::webex,
             dottedPrefix + escaped(webexDomain) + QStringLiteral("/[\\w.-]+/j\\.php\\?MTID=[\\w]+")},
            {MeetingProvider::gotomeeting, anyPrefix + escaped(gotoShortDomain) + QStringLiteral("/[\\w.-]+")},
            {MeetingProvider::gotomeeting, anyPrefix + escaped(gotoMeetingDomain) + QStringLiteral("/join/\\d+")},
            {MeetingProvider::facetime, plain + escaped(faceTimeHost) + QStringLiteral("/join#[\\w]+")},
        };
        std::vector<ProviderPattern> compiled;
        for (const auto &[provider, text] : table) {
            // A row that fails to compile is left out, so users of the table need no null check.
            if (auto pattern = compileCaseInsensitive(text))
                compiled.push_back({provider, std::move(pattern)});
        }
        return compiled;
    }();
    return rows;
}

// Reads "Passcode: 123456" as 123456. Colons and white space between word and digits are optional.
// Fewer than four digits do not match, and from a longer run only the first ten are taken. Null if
// the pattern did not compile.
const icu::RegexPattern *passcodePattern()
{
    static const std::unique_ptr<icu::RegexPattern> pattern =
        compileCaseInsensitive(QStringLiteral("(?:passcode|password|pwd)[:\\s]*(\\d{4,10})"));
    return pattern.get();
}

const QSet<QString> &webSchemes()
{
    static const QSet<QString> schemes{QStringLiteral("http"), QStringLiteral("https")};
    return schemes;
}

// The added dot makes the suffix test stop at a label boundary: "us02web.zoom.us" is on "zoom.us",
// but "notzoom.us" is not.
bool isOnDomain(const QString &host, const QString &domain)
{
    return host == domain || host.endsWith(u'.' + domain);
}

// The passcode written within 200 UTF-16 units after the link.
std::optional<QString> extractPasscode(const icu::UnicodeString &text, int32_t linkEnd)
{
    const icu::RegexPattern *pattern = passcodePattern();
    if (!pattern)
        return std::nullopt;
    const int32_t length = text.length();
    // Both ends are clamped to the text. With a link ending at 50 in a text of 120 units the
    // window is 50 to 120; a link that ends the text leaves no window and so no passcode.
    const int32_t start = std::min(linkEnd, length);
    const int32_t end = std::min(start + 200, length);
    if (start >= end)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status))
        return std::nullopt;
    // The region limits the search while the matcher still reports offsets into the whole text, so
    // the group's offsets can cut from the text directly.
    matcher->region(start, end, status);
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status) || matcher->groupCount() < 1)
        return std::nullopt;
    const int32_t groupStart = matcher->start(1, status);
    const int32_t groupEnd = matcher->end(1, status);
    if (U_FAILURE(status) || groupStart < 0)
        return std::nullopt;
    return IcuRegex::fromICU(text.tempSubStringBetween(groupStart, groupEnd));
}

// What the log may show of a meeting address: no user part, query or
// fragment, which is where passcodes travel.
QString loggable(const QUrl &url)
{
    return privateValue(url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
                            .toString(QUrl::FullyEncoded));
}

} // namespace

// This order is also the order of installedMeetingApps(). A provider missing here could be found
// neither there nor by fromRawValue().
const QList<MeetingProvider> &MeetingProviders::allCases()
{
    static const QList<MeetingProvider> cases{MeetingProvider::zoom,   MeetingProvider::microsoftTeams,
                                              MeetingProvider::googleMeet, MeetingProvider::webex,
                                              MeetingProvider::gotomeeting, MeetingProvider::facetime};
    return cases;
}

QString MeetingProviders::rawValue(MeetingProvider provider)
{
    switch (provider) {
    case MeetingProvider::zoom: return QStringLiteral("zoom");
    case MeetingProvider::microsoftTeams: return QStringLiteral("microsoft_teams");
    case MeetingProvider::googleMeet: return QStringLiteral("google_meet");
    case MeetingProvider::webex: return QStringLiteral("webex");
    case MeetingProvider::gotomeeting: return QStringLiteral("gotomeeting");
    case MeetingProvider::facetime: return QStringLiteral("facetime");
    }
    // Reached only by a value outside the enumeration. The switch has no default, so compilers can
    // warn when a new provider lacks a case.
    return {};
}

// Compares with letter case, so "zoom" is found and "Zoom" is not. Unknown and empty text give
// nothing.
std::optional<MeetingProvider> MeetingProviders::fromRawValue(const QString &value)
{
    for (MeetingProvider provider : allCases()) {
        if (rawValue(provider) == value)
            return provider;
    }
    return std::nullopt;
}

QString MeetingProviders::displayName(MeetingProvider provider)
{
    switch (provider) {
    case MeetingProvider::zoom: return QStringLiteral("Zoom");
    case MeetingProvider::microsoftTeams: return QStringLiteral("Microsoft Teams");
    case MeetingProvider::googleMeet: return QStringLiteral("Google Meet");
    case MeetingProvider::webex: return QStringLiteral("Webex");
    case MeetingProvider::gotomeeting: return QStringLiteral("GoToMeeting");
    case MeetingProvider::facetime: return QStringLiteral("FaceTime");
    }
    return {};
}

QString MeetingProviders::iconName(MeetingProvider provider)
{
    switch (provider) {
    case MeetingProvider::zoom: return QStringLiteral("video.fill");
    case MeetingProvider::microsoftTeams: return QStringLiteral("person.3.fill");
    case MeetingProvider::googleMeet: return QStringLiteral("video.circle.fill");
    case MeetingProvider::webex: return QStringLiteral("video.badge.waveform.fill");
    case MeetingProvider::gotomeeting: return QStringLiteral("video.square.fill");
    case MeetingProvider::facetime: return QStringLiteral("facetime");
    }
    return {};
}

// Candidate desktop entries for a provider's application. An empty list means there is none to
// look for, and openMeeting() then goes to the link handler.
QStringList MeetingProviders::desktopIDs(MeetingProvider provider)
{
    switch (provider) {
    case MeetingProvider::zoom: return {QStringLiteral("Zoom.desktop"), QStringLiteral("us.zoom.Zoom.desktop")};
    case MeetingProvider::webex: return {QStringLiteral("webex.desktop")};
    // Teams, GoToMeeting and FaceTime ship no Linux application; Meet is a
    // web service.
    case MeetingProvider::microsoftTeams:
    case MeetingProvider::googleMeet:
    case MeetingProvider::gotomeeting:
    case MeetingProvider::facetime: return {};
    }
    return {};
}

// Each construction draws a new random identifier, so detecting the same link twice gives two
// different ids. Compare links by url instead.
DetectedMeetingLink::DetectedMeetingLink(MeetingProvider provider_, QUrl url_, std::optional<QString> meetingID_,
                                         std::optional<QString> passcode_)
    : id(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
    , provider(provider_)
    , url(std::move(url_))
    , meetingID(std::move(meetingID_))
    , passcode(std::move(passcode_))
{
}

// Links come out grouped by pattern row, not by their place in the text: a Zoom link at the end
// precedes a Webex link at the start.
QList<DetectedMeetingLink> MeetingLinkDetector::detectLinks(const QString &text)
{
    QList<DetectedMeetingLink> result;
    if (text.isEmpty())
        return result;
    // An ICU matcher refers to its input instead of copying it, so this string must outlive the
    // matchers below.
    const icu::UnicodeString icuText = IcuRegex::toICU(text);
    QSet<QString> seen;
    for (const ProviderPattern &row : patterns()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(row.pattern->matcher(icuText, status));
        if (U_FAILURE(status))
            continue;
        while (matcher->find(status) && U_SUCCESS(status)) {
            const int32_t start = matcher->start(status);
            const int32_t end = matcher->end(status);
            // ICU offsets count UTF-16 units, as QString does, so they can index the original
            // text. The bounds check guards that assumption before the cut.
            if (U_FAILURE(status) || start < 0 || end > text.size())
                break;
            const QString matched = text.mid(start, end - start);
            // The set spans all rows, so an address repeated in the text is reported once, with
            // the passcode that follows its first occurrence.
            if (seen.contains(matched))
                continue;
            const QUrl url(matched, QUrl::StrictMode);
            if (!url.isValid() || !isSafeMeetingURL(url, row.provider))
                continue;
            seen.insert(matched);
            std::optional<QString> meetingID;
            if (matcher->groupCount() >= 1) {
                UErrorCode groupStatus = U_ZERO_ERROR;
                const int32_t groupStart = matcher->start(1, groupStatus);
                const int32_t groupEnd = matcher->end(1, groupStatus);
                if (U_SUCCESS(groupStatus) && groupStart >= 0)
                    meetingID = text.mid(groupStart, groupEnd - groupStart);
            }
            result.append(DetectedMeetingLink(row.provider, url, meetingID, extractPasscode(icuText, end)));
        }
    }
    return result;
}

// Merges both bodies. The plain text goes first, so when a link stands in both, its entry and
// passcode are the ones kept. An absent body is skipped.
QList<DetectedMeetingLink> MeetingLinkDetector::detectLinks(const std::optional<QString> &bodyText,
                                                            const std::optional<QString> &bodyHTML)
{
    QList<DetectedMeetingLink> result;
    QSet<QString> seen;
    for (const std::optional<QString> &source : {bodyText, bodyHTML}) {
        if (!source)
            continue;
        for (DetectedMeetingLink &link : detectLinks(*source)) {
            const QString key = link.url.toString(QUrl::FullyEncoded);
            if (seen.contains(key))
                continue;
            seen.insert(key);
            result.append(std::move(link));
        }
    }
    return result;
}

// Decides whether an address belongs to the provider by scheme and host alone; the path is not
// looked at. Zoom, Webex and GoToMeeting accept subdomains, while the others need an exact host.
bool MeetingLinkDetector::isSafeMeetingURL(const QUrl &url, MeetingProvider provider)
{
    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty() || !webSchemes().contains(scheme))
        return false;
    // The encoded form is plain ASCII, so a host with foreign letters that resemble a service's
    // name does not compare equal to it.
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.isEmpty())
        return false;
    switch (provider) {
    case MeetingProvider::zoom: return isOnDomain(host, zoomDomain);
    case MeetingProvider::microsoftTeams: return host == teamsBusinessHost || host == teamsPersonalHost;
    case MeetingProvider::googleMeet: return host == meetHost;
    case MeetingProvider::webex: return isOnDomain(host, webexDomain);
    case MeetingProvider::gotomeeting: return isOnDomain(host, gotoShortDomain) || isOnDomain(host, gotoMeetingDomain);
    case MeetingProvider::facetime: return host == faceTimeHost;
    }
    return false;
}

// The gate before opening, stricter than detection. Gives the address to open, which may differ
// from the link's own, or nothing when a check fails. Callers should open the result, not
// link.url.
std::optional<QUrl> MeetingLinkDetector::safeURLForOpening(const DetectedMeetingLink &link)
{
    const QUrl &url = link.url;
    if (!url.isValid() || !isSafeMeetingURL(url, link.provider))
        return std::nullopt;
    // Judged in both forms: the ACE form for "xn--", the Unicode form for
    // emoji.
    const QString aceHost = url.host(QUrl::FullyEncoded).toLower();
    if (aceHost.isEmpty())
        return std::nullopt;
    // User information before the host can make an address look like another site, so its presence
    // alone is enough to refuse.
    if (!url.userName().isEmpty() || !url.password().isEmpty())
        return std::nullopt;
    if (aceHost.contains(QStringLiteral("..")))
        return std::nullopt;
    const QString unicodeHost = QUrl::fromAce(aceHost.toLatin1());
    for (const char32_t scalar : unicodeHost.toUcs4()) {
        if (u_hasBinaryProperty(UChar32(scalar), UCHAR_EMOJI_PRESENTATION))
            return std::nullopt;
    }
    static const QStringList suspicious{QStringLiteral("xn--"),     QStringLiteral("login-"),
                                        QStringLiteral("verify-"),  QStringLiteral("account-"),
                                        QStringLiteral("secure-"),  QStringLiteral("password"),
                                        QStringLiteral("credential")};
    // These fragments are matched anywhere in the host, even under a genuine domain:
    // "login-eu.zoom.us" passes the host rule but is refused here.
    for (const QString &fragment : suspicious) {
        if (aceHost.contains(fragment))
            return std::nullopt;
    }
    if (url.scheme().toLower() == QLatin1String("http")) {
        QUrl upgraded = url;
        upgraded.setScheme(QStringLiteral("https"));
        if (!upgraded.isValid())
            return std::nullopt;
        return upgraded;
    }
    return url;
}

// Lists providers with at least one of their desktop entries installed. Those without a desktop ID
// never appear.
QList<MeetingProvider> MeetingLinkDetector::installedMeetingApps()
{
    const std::shared_ptr<InstalledApplications> applications = InstalledApplications::shared();
    QList<MeetingProvider> installed;
    for (MeetingProvider provider : MeetingProviders::allCases()) {
        const QStringList ids = MeetingProviders::desktopIDs(provider);
        if (!ids.isEmpty() && applications->firstInstalled(ids))
            installed.append(provider);
    }
    return installed;
}

// A refused address is logged and nothing is opened. Otherwise an installed application of the
// provider comes first, and the link handler, limited to web schemes, is the fallback.
void SystemMeetingLinkDetector::openMeeting(const DetectedMeetingLink &link)
{
    const QString name = MeetingProviders::displayName(link.provider);
    const std::optional<QUrl> safe = safeURLForOpening(link);
    if (!safe) {
        qCCritical(lcMeetingLinkDetector, "Blocked unsafe %s meeting URL: %s", qUtf8Printable(name),
                   qUtf8Printable(loggable(link.url)));
        return;
    }
    const std::shared_ptr<InstalledApplications> applications = InstalledApplications::shared();
    const QStringList ids = MeetingProviders::desktopIDs(link.provider);
    // Providers without desktop IDs skip the lookup and take the fallback.
    const std::optional<QString> application = ids.isEmpty() ? std::nullopt : applications->firstInstalled(ids);
    if (application)
        applications->openURLs(*application, {*safe});
    else
        LinkHandler::openSafe(*safe, webSchemes());
    qCInfo(lcMeetingLinkDetector, "Opened %s meeting: %s", qUtf8Printable(name), qUtf8Printable(loggable(*safe)));
}

} // namespace orvane

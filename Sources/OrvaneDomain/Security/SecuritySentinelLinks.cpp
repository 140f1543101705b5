#include "OrvaneDomain/Security/SecuritySentinel.h"

#include "OrvaneDomain/Security/SecuritySentinelThreats.h"

#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include <array>

namespace orvane {

using namespace Qt::StringLiterals;
using Issue = LinkSafetyResult::LinkIssue;

namespace {

// Public link shorteners: the real target stays hidden until the click.
const std::array<QString, 8> kShortenerHosts{
    u"bit.ly"_s, u"tinyurl.com"_s, u"t.co"_s, u"goo.gl"_s, u"ow.ly"_s, u"is.gd"_s, u"buff.ly"_s, u"rebrand.ly"_s,
};

const std::array<QString, 8> kSuspiciousPaths{
    u"/login"_s, u"/signin"_s, u"/verify"_s, u"/account"_s, u"/secure"_s, u"/update"_s, u"/confirm"_s, u"/password"_s,
};

// Cyrillic small letters drawn like Latin a, e, o, p, c, y and x.
constexpr std::array<char32_t, 7> kLookAlikes{U'\u0430', U'\u0435', U'\u043E', U'\u0440',
                                              U'\u0441', U'\u0443', U'\u0445'};

bool isIPv4Like(const QString &host)
{
    for (const QChar c : host) {
        if (!c.isNumber() && c != QLatin1Char('.'))
            return false;
    }
    return true;
}

QString issueList(const QList<Issue> &issues)
{
    QStringList names;
    for (const Issue issue : issues)
        names.append(toString(issue));
    return names.join(u", "_s);
}

} // namespace

bool SecuritySentinel::containsHomoglyphs(const QString &text)
{
    bool latin = false, cyrillic = false;
    for (const char32_t c : text.toUcs4()) {
        if (std::find(kLookAlikes.begin(), kLookAlikes.end(), c) != kLookAlikes.end())
            return true;
        latin = latin || (c >= U'a' && c <= U'z');
        cyrillic = cyrillic || (c >= 0x0400 && c <= 0x04FF);
    }
    return latin && cyrillic;
}

LinkSafetyResult SecuritySentinel::checkLink(const QString &link) const
{
    QList<Issue> issues;
    // The host as written, before any parser turns a look-alike into
    // its ASCII form.
    QString front = link;
    front.remove(u"https://"_s).remove(u"http://"_s);
    if (containsHomoglyphs(front.section(QLatin1Char('/'), 0, 0)))
        issues.append(Issue::homoglyphDomain);

    const QUrl url(link, QUrl::TolerantMode);
    const bool parses = url.isValid() && (!url.scheme().isEmpty() || !url.path().isEmpty() || url.hasFragment());
    if (!parses) {
        if (issues.isEmpty())
            issues.append(Issue::suspiciousPath);
        return {link, false, issues};
    }

    // "phish.example." is the host "phish.example": the closing dot of a
    // fully qualified name changes nothing the tables below are about.
    QString host = url.host().toLower();
    while (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    const QString scheme = url.scheme().toLower();
    const QString path = url.path(QUrl::FullyDecoded).toLower();
    if (scheme == u"http"_s)
        issues.append(Issue::nonHTTPS);
    // A mailto link names a mailbox, and a relative link or a fragment stays
    // where the message is: they go to no address. Any other link without
    // a host (a script, data or a local file) is flagged as hosts made of
    // numbers are: nothing names where it leads.
    const bool staysInMail = host.isEmpty() && (scheme.isEmpty() || scheme == u"mailto"_s);
    if (!staysInMail && isIPv4Like(host))
        issues.append(Issue::ipAddress);
    if (std::find(kShortenerHosts.begin(), kShortenerHosts.end(), host) != kShortenerHosts.end())
        issues.append(Issue::shortenedURL);
    for (const QString &fragment : kSuspiciousPaths) {
        if (path.contains(fragment)) {
            issues.append(Issue::suspiciousPath);
            break;
        }
    }
    if (containsHomoglyphs(host))
        issues.append(Issue::homoglyphDomain);
    if (m_blockedDomains.contains(host))
        issues.append(Issue::knownPhishing);
    return {link, issues.isEmpty(), issues};
}

QList<SecurityThreat> SecuritySentinel::scanLinks(const QString &content, const QString &messageID) const
{
    static const QRegularExpression href(uR"(href\s*=\s*["']([^"']+)["'])"_s);
    QList<SecurityThreat> threats;
    QRegularExpressionMatchIterator it = href.globalMatch(content);
    while (it.hasNext()) {
        const QString target = it.next().captured(1);
        const LinkSafetyResult result = checkLink(target);
        if (result.isSafe)
            continue;
        const bool phishing = result.issues.contains(Issue::knownPhishing);
        threats.append(makeThreat(messageID, SecurityThreat::ThreatType::suspiciousLink,
                                  phishing ? SecurityThreat::Severity::critical : SecurityThreat::Severity::warning,
                                  u"Suspicious link detected"_s,
                                  u"URL: "_s + target + u", Issues: "_s + issueList(result.issues)));
    }
    return threats;
}

} // namespace orvane

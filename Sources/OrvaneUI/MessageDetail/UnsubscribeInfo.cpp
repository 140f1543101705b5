#include "OrvaneUI/MessageDetail/UnsubscribeInfo.h"

#include "OrvaneCore/Text/HtmlText.h"
#include "OrvaneNetwork/HTTP/PublicHost.h"

#include <QRegularExpression>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace orvane {

const QStringList &unsubscribeLinkKeywords()
{
    static const QStringList keywords{
        u"unsubscribe"_s,        u"opt-out"_s,           u"optout"_s,
        u"opt out"_s,            u"manage preferences"_s, u"email preferences"_s,
        u"manage subscription"_s, u"update preferences"_s,
    };
    return keywords;
}

namespace {

bool containsKeyword(const QString &text)
{
    for (const QString &keyword : unsubscribeLinkKeywords()) {
        if (text.contains(keyword, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

std::optional<QUrl> parsedURL(const QString &text)
{
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

// Steps shared by both passes of the body search: an https URL on a host
// that may be contacted.
std::optional<UnsubscribeInfo> bodyCandidate(const QString &target)
{
    const std::optional<QUrl> url = parsedURL(target);
    if (!url || url->scheme().toLower() != "https"_L1)
        return std::nullopt;
    if (url->host().isEmpty() || net::isPrivateHost(url->host()))
        return std::nullopt;
    UnsubscribeInfo info;
    info.httpsURL = url;
    return info;
}

} // namespace

std::optional<UnsubscribeInfo> UnsubscribeInfo::fromHeader(const std::optional<QString> &header)
{
    if (!header || header->isEmpty())
        return std::nullopt;
    static const QRegularExpression target(u"<([^>]+)>"_s);
    UnsubscribeInfo info;
    auto matches = target.globalMatch(*header);
    while (matches.hasNext()) {
        const QString candidate = matches.next().captured(1);
        const QString lower = candidate.toLower();
        if (lower.startsWith("https://"_L1)) {
            const std::optional<QUrl> url = parsedURL(candidate);
            if (!url || url->host().isEmpty() || net::isPrivateHost(url->host()))
                continue;
            info.httpsURL = url;
        } else if (lower.startsWith("mailto:"_L1)) {
            // A later unreadable mailto target clears an earlier one.
            info.mailtoURL = parsedURL(candidate);
        }
    }
    if (!info.httpsURL && !info.mailtoURL)
        return std::nullopt;
    info.supportsOneClick = info.httpsURL.has_value();
    info.rawHeader = *header;
    return info;
}

std::optional<UnsubscribeInfo> UnsubscribeInfo::fromBodyLinks(const std::optional<QString> &html)
{
    if (!html || html->isEmpty())
        return std::nullopt;
    static const QRegularExpression anchor(
        uR"re(<a\s[^>]*href\s*=\s*["']([^"']{1,2000})["'][^>]*>(.*?)</a>)re"_s,
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    auto anchors = anchor.globalMatch(*html);
    while (anchors.hasNext()) {
        const QRegularExpressionMatch match = anchors.next();
        const QString target = match.captured(1).replace("&amp;"_L1, "&"_L1);
        const QString text = HtmlText::toPlainText(match.captured(2), HtmlText::linkText);
        if (!containsKeyword(target) && !containsKeyword(text))
            continue;
        if (auto info = bodyCandidate(target))
            return info;
    }
    static const QRegularExpression bare(uR"re((https://[^\s<>"]{1,2000}))re"_s,
                                         QRegularExpression::CaseInsensitiveOption);
    auto addresses = bare.globalMatch(*html);
    while (addresses.hasNext()) {
        const QString candidate = addresses.next().captured(1).replace("&amp;"_L1, "&"_L1);
        if (!containsKeyword(candidate))
            continue;
        if (auto info = bodyCandidate(candidate))
            return info;
    }
    return std::nullopt;
}

} // namespace orvane

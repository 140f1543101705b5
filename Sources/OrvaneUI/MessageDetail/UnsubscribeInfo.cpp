#include "OrvaneUI/MessageDetail/UnsubscribeInfo.h"

#include "OrvaneCore/Text/HtmlText.h"
#include "OrvaneCore/Text/Trim.h"
#include "OrvaneNetwork/HTTP/PublicHost.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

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

// Where the "<a" of the next link opening at or after `from` is, any case,
// with white space after it; -1 when there is none.
qsizetype nextAnchorOpening(QStringView html, qsizetype from)
{
    for (;;) {
        const qsizetype at = html.indexOf("<a"_L1, from, Qt::CaseInsensitive);
        if (at < 0 || at + 2 >= html.size())
            return -1;
        if (text::isAsciiSpace(html[at + 2]))
            return at;
        from = at + 1;
    }
}

// The end of the quoted href value starting at `at` ("href" in any case):
// the closing quote's index, or -1 when no value of 1 to 2000 characters
// in quotes follows.
qsizetype hrefValueEnd(QStringView html, qsizetype at, qsizetype *valueStart)
{
    const qsizetype n = html.size();
    qsizetype p = at + 4;
    while (p < n && text::isAsciiSpace(html[p]))
        ++p;
    if (p >= n || html[p] != u'=')
        return -1;
    ++p;
    while (p < n && text::isAsciiSpace(html[p]))
        ++p;
    if (p >= n || (html[p] != u'"' && html[p] != u'\''))
        return -1;
    const qsizetype first = p + 1;
    const qsizetype limit = std::min(n, first + 2001);
    qsizetype q = first;
    while (q < limit && html[q] != u'"' && html[q] != u'\'')
        ++q;
    if (q == first || q >= limit)
        return -1;
    *valueStart = first;
    return q;
}

} // namespace

// Read in one pass. As one expression ("<a\s[^>]*href…>(.*?)</a>") the search
// ran from every "<a " to the end of the body whenever no "</a>" followed:
// quadratic in a body of unclosed links. Here a link whose tag is followed by
// no "</a>" fails at once, and a failed tag is passed over whole: any "<a "
// inside it sees the same hrefs, fewer of them, and fails as well.
void visitBodyAnchors(const QString &input, const std::function<bool(const QString &, const QString &)> &visit)
{
    const QStringView html(input);
    const qsizetype lastClose = html.lastIndexOf("</a>"_L1, Qt::CaseInsensitive);
    if (lastClose <= 0)
        return;
    // A link is complete when a tag's ">" after its href value comes before
    // the last "</a>".
    const qsizetype lastTagEnd = html.lastIndexOf(u'>', lastClose - 1);
    qsizetype from = 0;
    while (from < html.size()) {
        const qsizetype start = nextAnchorOpening(html, from);
        if (start < 0)
            return;
        const qsizetype tagEnd = html.indexOf(u'>', start + 3);
        if (tagEnd < 0)
            return;
        // Of the tag's hrefs, the last one whose value and link complete is
        // the one taken, as a greedy run up to "href" would take it.
        const QStringView tag = html.first(tagEnd);
        qsizetype valueStart = -1;
        qsizetype valueEnd = -1;
        for (qsizetype at = tag.indexOf("href"_L1, start + 3, Qt::CaseInsensitive); at >= 0;
             at = tag.indexOf("href"_L1, at + 4, Qt::CaseInsensitive)) {
            qsizetype first = -1;
            const qsizetype end = hrefValueEnd(html, at, &first);
            if (end >= 0 && end < lastTagEnd) {
                valueStart = first;
                valueEnd = end;
            }
        }
        if (valueEnd < 0) {
            from = tagEnd + 1;
            continue;
        }
        const qsizetype contentStart = html.indexOf(u'>', valueEnd + 1) + 1;
        const qsizetype close = html.indexOf("</a>"_L1, contentStart, Qt::CaseInsensitive);
        if (!visit(input.mid(valueStart, valueEnd - valueStart), input.mid(contentStart, close - contentStart)))
            return;
        from = close + 4;
    }
}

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
    std::optional<UnsubscribeInfo> found;
    visitBodyAnchors(*html, [&](const QString &quoted, const QString &content) {
        const QString target = QString(quoted).replace("&amp;"_L1, "&"_L1);
        const QString text = HtmlText::toPlainText(content, HtmlText::linkText);
        if (containsKeyword(target) || containsKeyword(text))
            found = bodyCandidate(target);
        return !found;
    });
    if (found)
        return found;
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

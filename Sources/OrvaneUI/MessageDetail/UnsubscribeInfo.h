#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace orvane {

// Where an unsubscribe request for a mailing-list message can go: parsed from
// the List-Unsubscribe header (targets in angle brackets) or, failing that,
// from an unsubscribe link in the HTML body. Pure text work: nothing is sent
// or opened here, and a target on a loopback, private or link-local host is
// never offered.
struct UnsubscribeInfo {
    std::optional<QUrl> httpsURL;
    std::optional<QUrl> mailtoURL;
    bool supportsOneClick = false;
    std::optional<QString> rawHeader;

    static std::optional<UnsubscribeInfo> fromHeader(const std::optional<QString> &header);
    static std::optional<UnsubscribeInfo> fromBodyLinks(const std::optional<QString> &html);

    bool operator==(const UnsubscribeInfo &) const = default;
};

// The outcome of an unsubscribe attempt, as the banner shows it.
struct UnsubscribeResultState {
    enum class Kind { success, openedInBrowser, failed };
    Kind kind = Kind::success;
    QString message; // only for `failed`

    bool operator==(const UnsubscribeResultState &) const = default;
};

// The phrases that mark a body link as an unsubscribe link.
const QStringList &unsubscribeLinkKeywords();

// The links of an HTML body as the unsubscribe search reads them, in order:
// each <a> with a quoted href of 1 to 2000 characters, that quoted text (as
// written) and the markup up to the next "</a>". `visit` returns whether to
// go on.
void visitBodyAnchors(const QString &html, const std::function<bool(const QString &target, const QString &content)> &visit);

} // namespace orvane

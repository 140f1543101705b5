#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace orvane {

// What one rendered body depends on. Any change to a field reloads the
// page; an update with the same fields never does.
struct HtmlBodyInputs {
    QString html;
    int fontSize = 14;
    bool blockRemoteImages = true;
    bool blockTrackingPixels = true;
    // Our theme decides dark mode (the engine's prefers-color-scheme does not
    // follow it), with the two colours the dark rules use.
    bool darkMode = false;
    QString darkBackground = QStringLiteral("#1e1e1e");
    QString darkText = QStringLiteral("#f5f5f7");

    bool operator==(const HtmlBodyInputs &) const = default;
};

// The pure parts of the HTML body renderer: the reload key, the document
// around the body with its content-security policy and style sheet, the
// tracking-image removal and the link checks.
namespace HtmlBodyDocument {

// The inputs joined by "|": html, size, the two switches, the dark colours
// and the theme's mode.
QString reloadKey(const HtmlBodyInputs &inputs);

QString contentSecurityPolicy(bool blockRemoteImages);

// The complete document: head with the policy and styles, then the body
// (tracking images removed when asked).
QString build(const HtmlBodyInputs &inputs);

// Every <img> start tag that looks like a tracker (1x1, hidden, or naming a
// known open-tracking host or path) removed.
QString stripTrackingPixels(const QString &html);

// "#rrggbb" for a colour name the theme gives, or the fallback when it does
// not parse.
QString darkModeHex(const QString &colour, const QString &fallback);

// The script that lifts low-contrast colours of a light-designed message
// onto the dark background; run in the application's own script world once
// the page has loaded, only in a document built in dark mode.
const QString &darkModeScript();

// What the page of `documentUrl` sets as its title, for a moment, once it
// has drawn itself after its load: no message can write it in its own
// title, since none knows the address it is shown under.
QString drawnNotice(const QUrl &documentUrl);

// For the application's script world, at each document's creation: at the
// page's load event it lifts the colours when the document was built in
// dark mode, then gives the drawn notice after the first frame made since.
// Started inside the renderer, the notice can come with the page's first
// frame after its load; asked for by the view once the load has reached it,
// it often waits for the frame after that.
const QString &drawnNoticeUserScript();

// The same steps for the page of `documentUrl`, for the view to run once
// the load has reached it: a page the user script has already reached is
// not lifted twice, and only its notice is given again.
QString drawnNoticeScript(const QUrl &documentUrl);

// For the page a view is leaving, run in the application's script world
// before the next one is asked for: the page turns transparent, and the
// animation frame that shows it so sets its title to blankedNotice() of its
// own address. The next page's answer, which the notice lets go, can reach
// the renderer only once that frame's task is done and the frame was
// handed on to be drawn, as the renderer runs one task at a time; waiting
// for a task after the frame kept the next page back for nothing.
const QString &blankingScript();
QString blankedNotice(const QUrl &documentUrl);

bool containsEmojiScalar(const QString &text);

// A link host that looks honest: no loopback, no user name or password, no
// "..", no emoji, no punycode or phishing words.
bool isSafeLinkHost(const QUrl &url);

// The web hosts a link's visible text names: addresses written with
// "http://" or "https://", and names starting with "www.", lower case.
QStringList hostsNamedIn(const QString &text);

// Whether two hosts belong to one site as far as a reader can tell: the
// same, or one under the other once a leading "www." is dropped.
bool sameLinkSite(const QString &a, const QString &b);

// What a link activation in the body comes to. The view itself never
// navigates, and the address is never rewritten: what the user is asked
// about, and what opens, is the link's own target.
enum class LinkAction { ignore, open, confirm };
struct LinkDecision {
    LinkAction action = LinkAction::ignore;
    QUrl url;
    // Set when the link's text names a host the link does not go to.
    QString shownHost;
};
// `linkTexts` are the visible texts (and titles) of the body's links with
// this target.
LinkDecision decideLink(const QUrl &url, bool linkSafetyChecking, const QStringList &linkTexts = {});

// Remote images a body names: the ones over https that "Load Images" would
// show, and the ones over plain http that are never loaded.
struct RemoteImageUse {
    bool secure = false;
    bool insecure = false;
};
RemoteImageUse remoteImagesIn(const QString &html);

// What one body may cost the engine. Elements nested deeper than
// `maximumNesting` (tables deeper than `maximumTableNesting`) lose their
// tags and keep their text; a body longer than `maximumLength` characters
// is cut at a tag boundary and ends with tooLongNote().
inline constexpr int maximumNesting = 256;
inline constexpr int maximumTableNesting = 16;
inline constexpr qsizetype maximumLength = 8 * 1024 * 1024;
struct BoundedBody {
    QString html;
    bool flattened = false;
    bool truncated = false;
};
BoundedBody boundBody(const QString &html);
QString tooLongNote();

} // namespace HtmlBodyDocument

} // namespace orvane

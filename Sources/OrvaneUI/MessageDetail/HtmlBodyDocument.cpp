#include "OrvaneUI/MessageDetail/HtmlBodyDocument.h"

#include "OrvaneCore/Text/RepeatedMatch.h"

#include <QColor>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QObject>
#include <QRegularExpression>
#include <QStringList>

#include <unicode/uchar.h>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace orvane::HtmlBodyDocument {

namespace {

QString flag(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

// What marks an image tag as an open-tracking pixel, read in the text of
// the tag after "<img": a 1-by-1 size (either order), a hidden image, or the
// host or path piece of a tracking service.
struct TrackingMarks {
    QRegularExpression width;
    QRegularExpression height;
    QRegularExpression other;

    bool isValid() const { return width.isValid() && height.isValid() && other.isValid(); }

    bool foundIn(const QString &tag) const
    {
        if (other.match(tag).hasMatch())
            return true;
        // A match ends before any later one starts, so the first has the
        // earliest end: the other dimension is looked for after it alone.
        auto after = [&tag](const QRegularExpression &first, const QRegularExpression &second) {
            const QRegularExpressionMatch found = first.match(tag);
            return found.hasMatch() && second.match(tag, found.capturedEnd()).hasMatch();
        };
        return after(width, height) || after(height, width);
    }
};

const TrackingMarks &trackingMarks()
{
    static const TrackingMarks marks = [] {
        // Open-tracking hosts of mail-tracking and e-mail marketing services,
        // then the three path pieces such images are known by.
        const QStringList terms{
            u"mailtrack.io"_s,    u"list-manage.com"_s, u"sendgrid.net"_s,
            u"mandrillapp.com"_s, u"hubspotemail.net"_s, u"exacttarget.com"_s,
            u"mcsv.net"_s,        u"returnpath.net"_s,   u"mixmax.com"_s,
            u"tracking"_s,        u"track/open"_s,       u"open-tracking"_s,
        };
        QStringList escaped;
        for (const QString &term : terms)
            escaped.append(QRegularExpression::escape(term));
        const auto caseless = QRegularExpression::CaseInsensitiveOption;
        return TrackingMarks{
            // A size of 1 and an opacity of 0 as written, not a value that
            // only begins so: an icon 16 wide and high, a photo of 120 by
            // 100 or a half-transparent image is no pixel.
            QRegularExpression(uR"(width\s*=\s*["']?1(?!\d))"_s, caseless),
            QRegularExpression(uR"(height\s*=\s*["']?1(?!\d))"_s, caseless),
            QRegularExpression(uR"(display\s*:\s*none|opacity\s*:\s*0(?![.\d]*[1-9])|visibility\s*:\s*hidden|)"_s
                                   + escaped.join(u'|'),
                               caseless),
        };
    }();
    return marks;
}

} // namespace

QString reloadKey(const HtmlBodyInputs &inputs)
{
    return QStringList{inputs.html,
                       QString::number(inputs.fontSize),
                       flag(inputs.blockRemoteImages),
                       flag(inputs.blockTrackingPixels),
                       inputs.darkBackground,
                       inputs.darkText,
                       inputs.darkMode ? u"dark"_s : u"light"_s}
        .join(u'|');
}

QString contentSecurityPolicy(bool blockRemoteImages)
{
    const QString images = blockRemoteImages ? u"img-src data: cid:;"_s : u"img-src https: data: cid:;"_s;
    return u"default-src 'none'; base-uri 'none'; form-action 'none'; object-src 'none'; connect-src 'none'; "_s
        + images + u" style-src 'unsafe-inline'; script-src 'none';"_s;
}

QString build(const HtmlBodyInputs &in)
{
    const QString f = QString::number(in.fontSize) + u"px"_s;
    const QString c = QString::number(std::max(in.fontSize - 2, 10)) + u"px"_s;
    const QString &b = in.darkBackground;
    const QString &t = in.darkText;
    QString doc;
    doc += u"<!DOCTYPE html>\n<html>\n<head>\n"_s;
    doc += u"<meta charset=\"utf-8\">\n"_s;
    doc += u"<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"_s;
    doc += u"<meta name=\"color-scheme\" content=\"light dark\">\n"_s;
    // What the page's load script reads; the message's own markup, all of
    // it inside <body>, cannot reach the head.
    if (in.darkMode)
        doc += u"<meta name=\"orvane-dark-mode\" content=\"on\">\n"_s;
    doc += u"<meta http-equiv=\"Content-Security-Policy\" content=\""_s + contentSecurityPolicy(in.blockRemoteImages)
        + u"\">\n"_s;
    doc += u"<style>\n"_s;
    doc += u":root { color-scheme: light dark; }\n"_s;
    // The pane never scrolls sideways, so a word or link wider than it (a
    // tracking address in a plain-text message) is broken where it would
    // overflow, and a preformatted line goes on over the next lines: without
    // that their ends are cut off and cannot be read at all.
    doc += u"body { font-family: -apple-system, BlinkMacSystemFont, \"Segoe UI\", Roboto, sans-serif; font-size: "_s
        + f + u"; line-height: 1.6; margin: 0; padding: 16px 24px; color: #1d1d1f; background: #ffffff; "_s
        + u"overflow-x: hidden; overflow-wrap: break-word; }\n"_s;
    doc += u"img { max-width: 100% !important; height: auto !important; }\n"_s;
    doc += u"blockquote { margin: 8px 0 8px 12px; padding-left: 12px; border-left: 3px solid #d1d1d6; "_s
        + u"color: #6e6e73; }\n"_s;
    doc += u"pre, code { font-family: \"SF Mono\", Menlo, monospace; font-size: "_s + c
        + u"; background: #f5f5f7; border-radius: 4px; padding: 2px 4px; }\n"_s;
    doc += u"pre { white-space: pre-wrap; }\n"_s;
    // The dark rules apply whenever our theme is dark; the engine's own
    // colour-scheme query would not follow the theme.
    const QString darkQuery = in.darkMode ? u"all"_s : u"(prefers-color-scheme: dark)"_s;
    doc += u"@media "_s + darkQuery + u" {\n"_s;
    doc += u"  body { color: "_s + t + u" !important; background: "_s + b + u" !important; }\n"_s;
    doc += u"  a { color: #64a8ff !important; }\n"_s;
    doc += u"  blockquote { border-left-color: #48484a; color: #98989d; }\n"_s;
    doc += u"  pre, code { background: #2c2c2e !important; color: "_s + t + u" !important; }\n"_s;
    doc += u"}\n</style>\n"_s;
    doc += u"</head>\n<body>"_s;
    doc += in.blockTrackingPixels ? stripTrackingPixels(in.html) : in.html;
    doc += u"</body>\n</html>"_s;
    return doc;
}

// Each image tag is read once, up to its ">". As one expression
// ("<img\b[^>]*(?:width…[^>]*height…|…)[^>]*>") every size attribute was
// tried against the rest of its tag: quadratic in a long tag of them.
QString stripTrackingPixels(const QString &html)
{
    const TrackingMarks &marks = trackingMarks();
    if (!marks.isValid())
        return html;
    static const QRegularExpression opening(u"<img\\b"_s, QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype copied = 0;
    const QRegularExpression::MatchOptions options = orvane::text::optionsForRepeatedTries(html);
    for (qsizetype from = 0;;) {
        const QRegularExpressionMatch found = opening.match(html, from, QRegularExpression::NormalMatch, options);
        if (!found.hasMatch())
            break;
        const qsizetype inside = found.capturedEnd();
        // With no ">" left, no later image tag closes either.
        const qsizetype end = html.indexOf(u'>', inside);
        if (end < 0)
            break;
        // An "<img" inside a tag that is no pixel sees less of the same tag:
        // it is none either, so the search goes on after the tag.
        if (marks.foundIn(html.mid(inside, end - inside))) {
            out += QStringView(html).sliced(copied, found.capturedStart() - copied);
            copied = end + 1;
        }
        from = end + 1;
    }
    if (copied == 0)
        return html;
    out += QStringView(html).sliced(copied);
    return out;
}

QString darkModeHex(const QString &colour, const QString &fallback)
{
    const QColor parsed = QColor::fromString(colour);
    if (!parsed.isValid())
        return fallback;
    const QColor rgb = parsed.toRgb();
    auto channel = [](float value) { return qRound(value * 255.0f); };
    return QString::asprintf("#%02x%02x%02x", channel(rgb.redF()), channel(rgb.greenF()), channel(rgb.blueF()));
}

const QString &darkModeScript()
{
    static const QString script = uR"JS((function () {
  var DARK_LUM = 0.034;
  var DARK_BG = 'rgb(30,30,30)';
  function lum(c) { return (0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]) / 255; }
  function contrast(a, b) { var hi = Math.max(a, b), lo = Math.min(a, b); return (hi + 0.05) / (lo + 0.05); }
  var canvas = document.createElement('canvas');
  canvas.width = 1; canvas.height = 1;
  var ctx = canvas.getContext('2d', { willReadFrequently: true });
  function parse(text) {
    if (!text) return null;
    var t = String(text).trim().toLowerCase();
    if (t === '' || t === 'transparent' || t === 'inherit' || t === 'initial' || t === 'currentcolor' || t === 'unset')
      return null;
    ctx.clearRect(0, 0, 1, 1);
    ctx.fillStyle = 'rgba(0,0,0,0)';
    ctx.fillStyle = text;
    ctx.fillRect(0, 0, 1, 1);
    var d = ctx.getImageData(0, 0, 1, 1).data;
    if (d[3] < 10) return null;
    return [d[0], d[1], d[2]];
  }
  function boost(c) {
    if (contrast(lum(c), DARK_LUM) >= 7) return null;
    for (var t = 0.1; t <= 1; t += 0.05) {
      var m = [0, 1, 2].map(function (i) { return Math.round(c[i] + (255 - c[i]) * t); });
      if (contrast(lum(m), DARK_LUM) >= 7) return 'rgb(' + m[0] + ',' + m[1] + ',' + m[2] + ')';
    }
    return '#f5f5f7';
  }
  var all = document.querySelectorAll('*');
  for (var i = 0; i < all.length; i++) {
    var el = all[i];
    var bg = el.getAttribute('bgcolor');
    if (bg !== null) {
      var pb = parse(bg);
      if (pb && lum(pb) > 0.5) { el.removeAttribute('bgcolor'); el.style.setProperty('background-color', DARK_BG, 'important'); }
    }
    var ib = parse(el.style.backgroundColor);
    if (ib && lum(ib) > 0.5) el.style.setProperty('background-color', DARK_BG, 'important');
    var ca = el.getAttribute('color');
    if (ca !== null) {
      if (!el.style.color) el.style.color = ca;
      el.removeAttribute('color');
    }
    var tc = parse(el.style.color || getComputedStyle(el).color);
    if (tc) { var b = boost(tc); if (b) el.style.setProperty('color', b, 'important'); }
    if (!el.style.backgroundColor && !el.hasAttribute('bgcolor')) {
      var cb = parse(getComputedStyle(el).backgroundColor);
      if (cb && lum(cb) > 0.5) el.style.setProperty('background-color', 'transparent', 'important');
    }
  }
})();)JS"_s;
    return script;
}

namespace {

// Before the page's address in each notice a page gives through its title,
// in the page's script and in what the view waits for alike.
constexpr auto drawnNoticePrefix = "orvane-drawn:";
constexpr auto blankedNoticePrefix = "orvane-blanked:";

QString notice(const char *prefix, const QUrl &documentUrl)
{
    return QLatin1String(prefix) + QString::fromLatin1(documentUrl.toEncoded());
}

// Script that runs `steps` once the page's next frame was handed on to be
// drawn: the animation frame's callback runs as that frame is made, and a
// task it posts runs once it was handed on, a frame sooner than waiting for
// the next frame's callback.
QString onceTheNextFrameIsHandedOn(const QString &steps)
{
    return uR"JS(requestAnimationFrame(function () {
    var channel = new MessageChannel();
    channel.port1.onmessage = function () {
)JS"_s + steps
           + uR"JS(
    };
    channel.port2.postMessage(null);
  });)JS"_s;
}

// The steps after the load, for the page at `page` (its address as the
// engine writes it): the drawn notice once the first frame made since was
// handed on. The notice is given only by the document it names; the page's
// own title comes back at the frame after.
const QString &shownSteps()
{
    static const QString steps = uR"JS(function (page) {
  if (location.href !== page) return;
  var state = window.orvaneShownState || (window.orvaneShownState = {});
  if (!state.lifted) {
    state.lifted = true;
    if (document.head && document.head.querySelector('meta[name="orvane-dark-mode"]'))
      )JS"_s + darkModeScript() + uR"JS(
  }
  )JS"_s + onceTheNextFrameIsHandedOn(uR"JS(      if (location.href !== page) return;
      if (state.title === undefined) state.title = document.title;
      document.title = ')JS"_s + QLatin1String(drawnNoticePrefix) + uR"JS(' + page;
      requestAnimationFrame(function () { document.title = state.title; });)JS"_s)
                                 + uR"JS(
})JS"_s;
    return steps;
}

} // namespace

QString drawnNotice(const QUrl &documentUrl)
{
    return notice(drawnNoticePrefix, documentUrl);
}

const QString &drawnNoticeUserScript()
{
    static const QString script = u"(function (shown) {\n"
                                  "  var page = location.href;\n"
                                  "  window.addEventListener('load', function () { shown(page); }, { once: true });\n"
                                  "})("_s + shownSteps() + u");"_s;
    return script;
}

QString drawnNoticeScript(const QUrl &documentUrl)
{
    const QString page = QString::fromUtf8(
        QJsonDocument(QJsonArray{QString::fromLatin1(documentUrl.toEncoded())}).toJson(QJsonDocument::Compact));
    return u"("_s + shownSteps() + u").apply(null, "_s + page + u");"_s;
}

const QString &blankingScript()
{
    static const QString script = uR"JS((function () {
  var page = location.href;
  if (document.documentElement) document.documentElement.style.opacity = '0';
  requestAnimationFrame(function () {
    if (location.href === page) document.title = ')JS"_s + QLatin1String(blankedNoticePrefix) + uR"JS(' + page;
  });
})();)JS"_s;
    return script;
}

QString blankedNotice(const QUrl &documentUrl)
{
    return notice(blankedNoticePrefix, documentUrl);
}

bool containsEmojiScalar(const QString &text)
{
    for (const char32_t scalar : text.toUcs4()) {
        if (u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_EMOJI_PRESENTATION))
            return true;
    }
    return false;
}

namespace {

// A host that reaches the user's own machine, however it is written: a
// page there (a printer's admin page, a developer's server) takes what a
// link in a stranger's mail asks of it.
bool namesThisMachine(QString host)
{
    while (host.endsWith(u'.'))
        host.chop(1);
    if (host == "localhost"_L1 || host.endsWith(".localhost"_L1) || host.startsWith("127."_L1))
        return true;
    QHostAddress address;
    if (!address.setAddress(host))
        return false;
    bool mapped = false;
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(ipv4);
    // The unspecified address is this machine to a connecting client.
    return address.isLoopback() || address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6
        || (address.protocol() == QAbstractSocket::IPv4Protocol && (address.toIPv4Address() >> 24) == 0);
}

} // namespace

bool isSafeLinkHost(const QUrl &url)
{
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    const QString shownHost = url.host(QUrl::FullyDecoded).toLower();
    if (host.isEmpty())
        return false;
    if (namesThisMachine(host))
        return false;
    if (!url.userName().isEmpty() || !url.password().isEmpty())
        return false;
    if (host.contains(".."_L1))
        return false;
    if (containsEmojiScalar(shownHost))
        return false;
    static const QStringList words{u"xn--"_s,     u"login-"_s,   u"verify-"_s,    u"account-"_s,
                                   u"secure-"_s,  u"password"_s, u"credential"_s};
    for (const QString &word : words) {
        if (host.contains(word) || shownHost.contains(word))
            return false;
    }
    return true;
}

QStringList hostsNamedIn(const QString &text)
{
    // An address as a reader sees one: with its scheme, or a name that
    // starts with "www.". The host ends where an address would.
    static const QRegularExpression shown(uR"((?:\bhttps?://|(?<![\w.@-])(?=www\.))([^\s/?#<>"'(),;\\]+))"_s,
                                          QRegularExpression::CaseInsensitiveOption);
    QStringList hosts;
    // Read as the reader reads it: full-width letters and signs draw an
    // address as plainly as their ASCII forms.
    QRegularExpressionMatchIterator it = shown.globalMatch(text.normalized(QString::NormalizationForm_KC));
    while (it.hasNext()) {
        QString authority = it.next().captured(1);
        // "bank.example@evil.example" shows bank.example to the reader.
        const qsizetype at = authority.indexOf(u'@');
        if (at > 0)
            authority.truncate(at);
        QUrl url;
        url.setScheme(u"https"_s);
        url.setAuthority(authority, QUrl::TolerantMode);
        QString host = url.host(QUrl::FullyEncoded).toLower();
        while (host.endsWith(u'.'))
            host.chop(1);
        if (host.contains(u'.') && !hosts.contains(host))
            hosts.append(host);
    }
    return hosts;
}

bool sameLinkSite(const QString &a, const QString &b)
{
    auto bare = [](QString host) {
        host = host.toLower();
        if (host.startsWith("www."_L1))
            host.remove(0, 4);
        return host;
    };
    const QString x = bare(a);
    const QString y = bare(b);
    if (x.isEmpty() || y.isEmpty())
        return false;
    if (x == y)
        return true;
    // A bare top-level name is under every host of it: it matches nothing.
    const QString &shorter = x.size() < y.size() ? x : y;
    const QString &longer = x.size() < y.size() ? y : x;
    return shorter.contains(u'.') && longer.endsWith(u'.' + shorter);
}

LinkDecision decideLink(const QUrl &link, bool linkSafetyChecking, const QStringList &linkTexts)
{
    const QString scheme = link.scheme().toLower();
    if (scheme != "http"_L1 && scheme != "https"_L1 && scheme != "mailto"_L1)
        return {};
    if (!linkSafetyChecking || scheme == "mailto"_L1)
        return {LinkAction::open, link, {}};
    if (!isSafeLinkHost(link))
        return {LinkAction::confirm, link, {}};
    const QString host = link.host(QUrl::FullyEncoded).toLower();
    for (const QString &text : linkTexts) {
        for (const QString &named : hostsNamedIn(text)) {
            if (!sameLinkSite(named, host))
                return {LinkAction::confirm, link, named};
        }
    }
    return {LinkAction::open, link, {}};
}

RemoteImageUse remoteImagesIn(const QString &html)
{
    // Image addresses stand in tag attributes and in style sheets; an
    // address in the text or in a link's target loads nothing.
    static const QRegularExpression tag(uR"(<[a-z][^>]*>)"_s, QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression styleSheet(uR"(<style\b[^>]*>(.*?)</style)"_s,
                                               QRegularExpression::CaseInsensitiveOption
                                                   | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression attribute(
        uR"(\b(?:src|srcset|background|poster|lowsrc)\s*=\s*("[^"]*"|'[^']*'|[^\s>]+))"_s,
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression cssURL(uR"re(url\(\s*["']?\s*([^)"'\s]*))re"_s, QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression address(uR"(\b(https?)://)"_s, QRegularExpression::CaseInsensitiveOption);
    RemoteImageUse use;
    auto look = [&](const QString &value) {
        QRegularExpressionMatchIterator found = address.globalMatch(value);
        while (found.hasNext()) {
            if (found.next().captured(1).size() == 5)
                use.secure = true;
            else
                use.insecure = true;
        }
    };
    auto lookInCSS = [&](const QString &css) {
        QRegularExpressionMatchIterator found = cssURL.globalMatch(css);
        while (found.hasNext())
            look(found.next().captured(1));
    };
    // Most tags of a long body (paragraphs, links, emphasis) name no image
    // attribute and no url(): they are passed over before either expression
    // runs. Every word tested is one those expressions need, in any case.
    const auto mayNameImage = [](QStringView text) {
        for (const QLatin1StringView word : {"src"_L1, "background"_L1, "poster"_L1}) {
            if (text.contains(word, Qt::CaseInsensitive))
                return true;
        }
        return false;
    };
    QRegularExpressionMatchIterator tags = tag.globalMatch(html);
    while (tags.hasNext()) {
        const QRegularExpressionMatch found = tags.next();
        const QStringView view = found.capturedView(0);
        const bool attributes = mayNameImage(view);
        const bool css = view.contains("url("_L1, Qt::CaseInsensitive);
        if (!attributes && !css)
            continue;
        const QString text = view.toString();
        if (attributes) {
            QRegularExpressionMatchIterator values = attribute.globalMatch(text);
            while (values.hasNext())
                look(values.next().captured(1));
        }
        if (css)
            lookInCSS(text);
    }
    QRegularExpressionMatchIterator sheets = styleSheet.globalMatch(html);
    while (sheets.hasNext())
        lookInCSS(sheets.next().captured(1));
    return use;
}

namespace {

bool isVoidElement(QStringView name)
{
    static const QStringList names{u"area"_s, u"base"_s,  u"br"_s,    u"col"_s,    u"embed"_s,
                                   u"hr"_s,   u"img"_s,   u"input"_s, u"keygen"_s, u"link"_s,
                                   u"meta"_s, u"param"_s, u"source"_s, u"track"_s, u"wbr"_s};
    return names.contains(name);
}

// Elements the parser closes on its own when the next one starts: an
// unclosed run of them is no nesting.
bool closesImplicitly(QStringView name)
{
    static const QStringList names{u"p"_s,     u"li"_s,    u"dt"_s,       u"dd"_s,       u"option"_s,
                                   u"optgroup"_s, u"rb"_s,  u"rt"_s,       u"rtc"_s,      u"rp"_s,
                                   u"html"_s,  u"head"_s,  u"body"_s};
    return names.contains(name);
}

bool isTablePart(QStringView name)
{
    static const QStringList names{u"tr"_s, u"td"_s, u"th"_s, u"tbody"_s, u"thead"_s,
                                   u"tfoot"_s, u"caption"_s, u"colgroup"_s, u"col"_s};
    return names.contains(name);
}

bool isRawText(QStringView name)
{
    static const QStringList names{u"script"_s, u"style"_s, u"textarea"_s, u"title"_s, u"xmp"_s,
                                   u"noscript"_s, u"iframe"_s, u"noembed"_s, u"noframes"_s};
    return names.contains(name);
}

} // namespace

BoundedBody boundBody(const QString &input)
{
    BoundedBody out;
    QStringView html(input);
    if (html.size() > maximumLength) {
        qsizetype cut = html.lastIndexOf(u'<', maximumLength);
        if (cut <= 0)
            cut = maximumLength;
        html = html.left(cut);
        out.truncated = true;
    }
    struct Open {
        QString name;
        bool dropped;
    };
    std::vector<Open> open;
    // One entry per table start seen and not yet closed: whether it was dropped.
    std::vector<bool> tables;
    int keptTables = 0;
    QString &result = out.html;
    result.reserve(html.size());
    qsizetype i = 0;
    const qsizetype n = html.size();
    while (i < n) {
        const qsizetype lt = html.indexOf(u'<', i);
        if (lt < 0) {
            result += html.mid(i);
            break;
        }
        result += html.mid(i, lt - i);
        if (html.mid(lt, 4) == u"<!--") {
            const qsizetype end = html.indexOf(u"-->", lt + 4);
            const qsizetype stop = end < 0 ? n : end + 3;
            result += html.mid(lt, stop - lt);
            i = stop;
            continue;
        }
        const bool closing = lt + 1 < n && html[lt + 1] == u'/';
        qsizetype nameStart = lt + (closing ? 2 : 1);
        qsizetype nameEnd = nameStart;
        while (nameEnd < n && (html[nameEnd].isLetterOrNumber() || html[nameEnd] == u'-' || html[nameEnd] == u':'))
            ++nameEnd;
        if (nameEnd == nameStart || !html[nameStart].isLetter()) {
            result += u'<';
            i = lt + 1;
            continue;
        }
        const qsizetype gt = html.indexOf(u'>', nameEnd);
        const qsizetype tagEnd = gt < 0 ? n : gt + 1;
        const QStringView tagText = html.mid(lt, tagEnd - lt);
        const QString name = html.mid(nameStart, nameEnd - nameStart).toString().toLower();
        i = tagEnd;
        const bool selfClosing = tagText.endsWith(u"/>");
        if (!closing && isRawText(name)) {
            // Its content is text to the parser, however it looks.
            const qsizetype end = html.indexOf(QString(u"</"_s + name), tagEnd, Qt::CaseInsensitive);
            const qsizetype stop = end < 0 ? n : end;
            result += tagText;
            result += html.mid(tagEnd, stop - tagEnd);
            i = stop;
            continue;
        }
        if (isTablePart(name) && !tables.empty() && tables.back()) {
            // The parts of a dropped table would only be cells of the one
            // around it.
            out.flattened = true;
            continue;
        }
        if (closing) {
            // Looked for near the top only: a flood of stray end tags
            // costs no more than a bounded search each.
            const auto searchEnd = open.rbegin() + std::min<std::ptrdiff_t>(open.size(), 1024);
            auto match = std::find_if(open.rbegin(), searchEnd, [&](const Open &o) { return o.name == name; });
            if (match == searchEnd) {
                result += tagText;
                continue;
            }
            const bool dropped = match->dropped;
            const auto first = match.base() - 1;
            for (auto it = first; it != open.end(); ++it) {
                if (it->name == "table"_L1) {
                    if (!tables.empty()) {
                        if (!tables.back())
                            --keptTables;
                        tables.pop_back();
                    }
                }
            }
            open.erase(first, open.end());
            if (!dropped)
                result += tagText;
            continue;
        }
        if (selfClosing || isVoidElement(name) || closesImplicitly(name)) {
            result += tagText;
            continue;
        }
        const bool isTable = name == "table"_L1;
        const bool drop = open.size() >= size_t(maximumNesting) || (isTable && keptTables >= maximumTableNesting);
        open.push_back({name, drop});
        if (isTable) {
            tables.push_back(drop);
            if (!drop)
                ++keptTables;
        }
        if (drop)
            out.flattened = true;
        else
            result += tagText;
    }
    if (out.truncated)
        result += u"<p>"_s + tooLongNote() + u"</p>"_s;
    return out;
}

QString tooLongNote()
{
    return QObject::tr("This message is too long to show in full.");
}

} // namespace orvane::HtmlBodyDocument

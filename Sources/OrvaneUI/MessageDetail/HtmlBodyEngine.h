#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QQuickWebEngineProfile;

namespace orvane {

// The web engine under the HTML body renderer, shared by every renderer of the
// process: one off-the-record profile that refuses cookies, downloads and
// every network load but the ones a document allows, and serves the
// documents and their cid: images from our own URL schemes.
namespace HtmlBodyEngine {

// The scheme of the documents ("orvane-body://<view>/<document>") and of the
// inline parts they name. Each view is an origin of its own, so the engine
// gives every view its own renderer process, keeps what one view's page
// loaded apart from every other view's, and lets a body that stalls or kills
// its renderer take no other view with it; the documents one view shows in
// turn share its origin and its renderer, so opening the next message costs
// no new process. Which message's parts a page may load is the engine's own
// rule (each document reaches its own parts only), not the origin's.
inline constexpr char documentScheme[] = "orvane-body";
inline constexpr char contentIDScheme[] = "cid";

// Registers the schemes and starts Qt WebEngine's Quick integration. Must run
// before the application object is created (the program's main calls it).
// As root, Chromium refuses its sandbox unless told to go without it.
void initialize();

// One inline part of a document's message.
struct InlinePart {
    QByteArray mimeType;
    QByteArray data;
};
// Answers the part with this Content-ID (without angle brackets), or nothing.
using InlinePartResolver = std::function<orvane::Task<std::optional<InlinePart>>(QString contentID)>;

struct Document {
    QByteArray html;
    bool allowsRemoteImages = false;
    InlinePartResolver inlineParts;
};

// A fresh origin for one view's documents (the <view> of their URLs).
QString newViewOrigin();
// Makes a document available under a fresh URL of the view's origin; the
// previous document of the same owner should be dropped with removeDocument.
// A held document may be asked for at once, and its load goes as far as its
// request: the answer, and with it the page that replaces the one before in
// its renderer, waits until releaseDocument.
QUrl addDocument(Document document, const QString &viewOrigin, bool held = false);
void releaseDocument(const QUrl &url);
// Whether a live document's answer still waits for releaseDocument.
bool documentHeld(const QUrl &documentURL);
void removeDocument(const QUrl &url);
// Whether the given URL is a live document that allows remote images.
bool documentAllowsRemoteImages(const QUrl &documentURL);

// The profile every renderer uses (created on first use, main thread only).
QQuickWebEngineProfile *profile();

// How many requests the interceptor judged, and how many it blocked, since
// start (diagnostics and tests).
qint64 interceptedRequestCount();
qint64 blockedRequestCount();

} // namespace HtmlBodyEngine

} // namespace orvane

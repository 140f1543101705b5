#include "OrvaneUI/MessageDetail/HtmlBodyEngine.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneUI/MessageDetail/HtmlBodyDocument.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QPointer>
#include <QQuickWebEngineProfile>
#include <QUuid>
#include <QWebEngineCookieStore>
#include <QWebEngineScript>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace orvane::HtmlBodyEngine {

namespace {

ORVANE_LOG_CATEGORY(lcHtmlBody, "MessageDetailHTMLBodyView")

struct StoredDocument {
    Document document;
    // The origin of the view that shows it.
    QString viewOrigin;
    // The one navigation a document gets is its own first load; a refresh,
    // a reload or a frame pointing at it again is refused.
    bool loaded = false;
    // A held document is answered once released (see addDocument); its
    // load's request waits here meanwhile.
    bool held = false;
    QPointer<QWebEngineUrlRequestJob> waiting;
};

using DocumentStore = QHash<QString, StoredDocument>;

// Main thread only: the scheme handlers and (since Qt 6) the request
// interceptor are called there. Keyed by the document's token.
DocumentStore &documents()
{
    static DocumentStore store;
    return store;
}

qint64 g_intercepted = 0;
qint64 g_blocked = 0;

// The live document at `url`: its path names the document's token, its host
// the origin of the view the document was made for.
DocumentStore::iterator findDocument(const QUrl &url)
{
    DocumentStore &store = documents();
    const QString path = url.path();
    if (url.scheme() != QLatin1StringView(documentScheme) || !path.startsWith(u'/'))
        return store.end();
    const auto found = store.find(path.mid(1));
    if (found == store.end() || found->viewOrigin != url.host())
        return store.end();
    return found;
}

// The live document of the view whose origin `origin` is: a view shows one
// document at a time (the one before is dropped as the next is made), and
// there are only ever a handful of views.
DocumentStore::iterator documentOfOrigin(const QUrl &origin)
{
    DocumentStore &store = documents();
    if (origin.scheme() != QLatin1StringView(documentScheme) || origin.host().isEmpty())
        return store.end();
    const QString viewOrigin = origin.host();
    for (auto it = store.begin(); it != store.end(); ++it) {
        if (it->viewOrigin == viewOrigin)
            return it;
    }
    return store.end();
}

class DocumentSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        const auto found = findDocument(job->requestUrl());
        if (found == documents().end()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        if (found->held) {
            found->waiting = job;
            return;
        }
        answer(job, found->document.html);
    }

    static void answer(QWebEngineUrlRequestJob *job, const QByteArray &html)
    {
        auto *buffer = new QBuffer(job);
        buffer->setData(html);
        buffer->open(QIODevice::ReadOnly);
        job->reply("text/html;charset=utf-8", buffer);
    }
};

// cid: images answer only with the parts of the message whose document asked
// for them: the page that asks is known by its origin, its view's, and gets
// its view's live document's parts; no other page can read a message's parts
// this way.
class ContentIDSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        const auto found = documentOfOrigin(job->initiator());
        if (found == documents().end() || !found->document.inlineParts) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        const QString path = job->requestUrl().path(QUrl::FullyEncoded);
        const QString own = found.key() + u'/';
        if (!path.startsWith(own)) {
            // A page names a part by its Content-ID alone, which other
            // messages may use too, and the renderer keeps what it loaded
            // by the address the page wrote: it would show the next message
            // of this view the part it loaded for the one before. Sent on
            // to an address of this document's own ("cid:<token>/<content
            // id>") by a redirect, which the renderer never takes from what
            // it kept, every page's request comes back here.
            QUrl routed;
            routed.setScheme(QString::fromLatin1(contentIDScheme));
            routed.setPath(own + path, QUrl::TolerantMode);
            job->redirect(routed);
            return;
        }
        QString contentID = QUrl::fromPercentEncoding(path.mid(own.size()).toUtf8());
        if (contentID.startsWith(u'<') && contentID.endsWith(u'>'))
            contentID = contentID.mid(1, contentID.size() - 2);
        orvane::detach(answer(QPointer<QWebEngineUrlRequestJob>(job), found->document.inlineParts, contentID),
                       u"HtmlBodyEngine.cid"_s);
    }

private:
    static orvane::Task<> answer(QPointer<QWebEngineUrlRequestJob> job, InlinePartResolver resolve, QString contentID)
    {
        std::optional<InlinePart> part;
        try {
            part = co_await resolve(contentID);
        } catch (const std::exception &error) {
            qCWarning(lcHtmlBody, "Inline part could not be read: %s", error.what());
        }
        if (!job)
            co_return;
        if (!part) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            co_return;
        }
        auto *buffer = new QBuffer(job);
        buffer->setData(part->data);
        buffer->open(QIODevice::ReadOnly);
        job->reply(part->mimeType, buffer);
    }
};

// Every load of every page passes here. A document may load itself once and
// cid: images (whose handler gives a page its own message's parts only);
// https images only while it allows remote images.
// Everything else (styles, fonts, scripts, frames, pings, prefetches, plain
// http, other schemes) is blocked.
class BodyRequestInterceptor final : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        ++g_intercepted;
        if (!allowed(info)) {
            ++g_blocked;
            info.block(true);
        }
    }

private:
    static bool allowed(const QWebEngineUrlRequestInfo &info)
    {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme();
        const auto type = info.resourceType();
        if (scheme == QLatin1StringView(documentScheme)) {
            if (type != QWebEngineUrlRequestInfo::ResourceTypeMainFrame
                && type != QWebEngineUrlRequestInfo::ResourceTypeSubFrame)
                return false;
            const auto found = findDocument(url);
            if (found == documents().end() || found->loaded)
                return false;
            found->loaded = true;
            return true;
        }
        if (type != QWebEngineUrlRequestInfo::ResourceTypeImage)
            return false;
        const bool fromDocument = findDocument(info.firstPartyUrl()) != documents().end();
        if (scheme == QLatin1StringView(contentIDScheme))
            return fromDocument;
        if (scheme == "https"_L1)
            return fromDocument && documentAllowsRemoteImages(info.firstPartyUrl());
        return false;
    }
};

} // namespace

void initialize()
{
    QWebEngineUrlScheme body(documentScheme);
    body.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    body.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(body);
    QWebEngineUrlScheme cid(contentIDScheme);
    cid.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    cid.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(cid);
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The engine lowers the priority of a hidden view's renderer, as it would
    // a background tab's, wherever it may raise it again (as root, or with a
    // nice limit that allows it). A long body loads in a hidden view on
    // purpose, and would load at a third of its share of a busy processor.
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--disable-renderer-backgrounding"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --disable-renderer-backgrounding").trimmed());
    QtWebEngineQuick::initialize();
}

QString newViewOrigin()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QUrl addDocument(Document document, const QString &viewOrigin, bool held)
{
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    documents().insert(token, StoredDocument{std::move(document), viewOrigin, false, held, {}});
    QUrl url;
    url.setScheme(QString::fromLatin1(documentScheme));
    url.setHost(viewOrigin);
    url.setPath(u"/"_s + token);
    return url;
}

void releaseDocument(const QUrl &url)
{
    const auto found = findDocument(url);
    if (found == documents().end() || !found->held)
        return;
    found->held = false;
    if (QPointer<QWebEngineUrlRequestJob> job = std::exchange(found->waiting, nullptr))
        DocumentSchemeHandler::answer(job, found->document.html);
}

void removeDocument(const QUrl &url)
{
    const auto found = findDocument(url);
    if (found == documents().end())
        return;
    // A load still waiting for it ends with it.
    if (found->waiting)
        found->waiting->fail(QWebEngineUrlRequestJob::RequestAborted);
    documents().erase(found);
}

bool documentHeld(const QUrl &documentURL)
{
    const auto found = findDocument(documentURL);
    return found != documents().end() && found->held;
}

bool documentAllowsRemoteImages(const QUrl &documentURL)
{
    const auto found = findDocument(documentURL);
    return found != documents().end() && found->document.allowsRemoteImages;
}

QQuickWebEngineProfile *profile()
{
    static QPointer<QQuickWebEngineProfile> shared;
    if (shared)
        return shared;
    auto *created = new QQuickWebEngineProfile(QCoreApplication::instance());
    created->setOffTheRecord(true);
    created->setHttpCacheType(QQuickWebEngineProfile::MemoryHttpCache);
    created->setPersistentCookiesPolicy(QQuickWebEngineProfile::NoPersistentCookies);
    created->setSpellCheckEnabled(false);
    created->cookieStore()->setCookieFilter([](const QWebEngineCookieStore::FilterRequest &) { return false; });
    created->installUrlSchemeHandler(documentScheme, new DocumentSchemeHandler(created));
    created->installUrlSchemeHandler(contentIDScheme, new ContentIDSchemeHandler(created));
    created->setUrlRequestInterceptor(new BodyRequestInterceptor(created));
    // Every page's load script (see drawnNoticeUserScript), in the
    // application's own world: the pages' own scripts never run.
    QWebEngineScript loadScript;
    loadScript.setName(u"orvane-drawn-notice"_s);
    loadScript.setSourceCode(HtmlBodyDocument::drawnNoticeUserScript());
    loadScript.setInjectionPoint(QWebEngineScript::DocumentCreation);
    loadScript.setWorldId(QWebEngineScript::ApplicationWorld);
    loadScript.setRunsOnSubFrames(false);
    // The collection's class has no public header: its insert() is reached
    // through its meta-object.
    auto *scripts = created->property("userScripts").value<QObject *>();
    if (scripts == nullptr
        || !QMetaObject::invokeMethod(scripts, "insert", Q_ARG(QWebEngineScript, loadScript)))
        qCWarning(lcHtmlBody) << "The pages' load script could not be installed";
    shared = created;
    return created;
}

qint64 interceptedRequestCount()
{
    return g_intercepted;
}

qint64 blockedRequestCount()
{
    return g_blocked;
}

} // namespace HtmlBodyEngine

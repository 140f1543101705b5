#include "OrvaneUI/MessageDetail/HtmlBodyEngine.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QPointer>
#include <QQuickWebEngineProfile>
#include <QUuid>
#include <QWebEngineCookieStore>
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
    // The one navigation a document gets is its own first load; a refresh,
    // a reload or a frame pointing at it again is refused.
    bool loaded = false;
};

// Main thread only: the scheme handlers and (since Qt 6) the request
// interceptor are called there.
QHash<QString, StoredDocument> &documents()
{
    static QHash<QString, StoredDocument> store;
    return store;
}

qint64 g_intercepted = 0;
qint64 g_blocked = 0;

QString tokenOf(const QUrl &url)
{
    if (url.scheme() != QLatin1StringView(documentScheme))
        return {};
    return url.host();
}

class DocumentSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        const auto found = documents().constFind(tokenOf(job->requestUrl()));
        if (found == documents().constEnd()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto *buffer = new QBuffer(job);
        buffer->setData(found->document.html);
        buffer->open(QIODevice::ReadOnly);
        job->reply("text/html;charset=utf-8", buffer);
    }
};

// cid: images answer only with the parts of the message whose document asked
// for them; no other page can read a message's parts this way.
class ContentIDSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        // The interceptor has put the requesting document's token in front
        // of the Content-ID ("cid:<token>/<content id>").
        const QString path = QUrl::fromPercentEncoding(job->requestUrl().path(QUrl::FullyEncoded).toUtf8());
        const qsizetype slash = path.indexOf(u'/');
        const auto found = slash > 0 ? documents().constFind(path.left(slash)) : documents().constEnd();
        if (found == documents().constEnd() || !found->document.inlineParts) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        QString contentID = path.mid(slash + 1);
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
// its own cid: images; https images only while it allows remote images.
// Everything else (styles, fonts, scripts, frames, pings, prefetches, plain
// http, other schemes) is blocked.
class BodyRequestInterceptor final : public QWebEngineUrlRequestInterceptor {
    // A cid: address names no document, which leaves the cid: handler
    // unable to tell which one asks. The request is sent on as
    // "cid:<token>/<content id>", the token being the requesting
    // document's; one that already names a token must name that document's
    // own.
    static bool routeInlinePart(QWebEngineUrlRequestInfo &info, const QString &document)
    {
        const QString path = info.requestUrl().path(QUrl::FullyEncoded);
        if (path.startsWith(document + u'/'))
            return true;
        const qsizetype slash = path.indexOf(u'/');
        if (slash > 0 && documents().contains(path.left(slash)))
            return false;
        QUrl routed;
        routed.setScheme(QString::fromLatin1(contentIDScheme));
        routed.setPath(document + u'/' + path, QUrl::TolerantMode);
        info.redirect(routed);
        return true;
    }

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
    static bool allowed(QWebEngineUrlRequestInfo &info)
    {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme();
        const auto type = info.resourceType();
        if (scheme == QLatin1StringView(documentScheme)) {
            if (type != QWebEngineUrlRequestInfo::ResourceTypeMainFrame
                && type != QWebEngineUrlRequestInfo::ResourceTypeSubFrame)
                return false;
            auto found = documents().find(tokenOf(url));
            if (found == documents().end() || found->loaded)
                return false;
            found->loaded = true;
            return true;
        }
        if (type != QWebEngineUrlRequestInfo::ResourceTypeImage)
            return false;
        const QString document = tokenOf(info.firstPartyUrl());
        const bool fromDocument = documents().contains(document);
        if (scheme == QLatin1StringView(contentIDScheme))
            return fromDocument && routeInlinePart(info, document);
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
    QtWebEngineQuick::initialize();
}

QUrl addDocument(Document document)
{
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    documents().insert(token, StoredDocument{std::move(document)});
    QUrl url;
    url.setScheme(QString::fromLatin1(documentScheme));
    url.setHost(token);
    url.setPath(u"/"_s);
    return url;
}

void removeDocument(const QUrl &url)
{
    documents().remove(tokenOf(url));
}

bool documentAllowsRemoteImages(const QUrl &documentURL)
{
    const auto found = documents().constFind(tokenOf(documentURL));
    return found != documents().constEnd() && found->document.allowsRemoteImages;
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

// Opening a stored message in the real reading pane, from the selection to
// the page's load finished, for a 30 KB HTML body, a 3 MB HTML body and a
// plain-text body; the peer is the same web engine loading the same finished
// document from a file, with none of the pane's work (database read, view
// model, document building, scheme handler, request checks).
//
// Beside the plain peer, the same engine loads the same document in three
// more ways, to tell which of the pane's differences costs what: served from
// memory by a scheme handler under a fresh origin each time (as the pane
// serves it), over a transparent page background (as the pane draws the body
// over the theme's colour), and both.
//
// A 3 MB body takes the engine itself (the peer alike) tens of seconds to lay
// out on a loaded machine, so that set has its own, smaller number of opens.
//
//   xvfb-run -a build/bench/MessageDetailBenchmark [--opens N] [--large-opens N]

#include "Orvane/SceneGraphChoice.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneUI/MessageDetail/HtmlBodyController.h"
#include "OrvaneUI/MessageDetail/HtmlBodyDocument.h"
#include "OrvaneUI/MessageDetail/HtmlBodyEngine.h"
#include "OrvaneUI/MessageDetail/MessageDetailServices.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"
#include "OrvaneUI/MessageDetail/MessageBodyText.h"
#include "OrvaneUI/Support/QmlImportPaths.h"
#include "../Tests/Support/ProcessStores.h"

#include <QBuffer>
#include <QColor>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWebEngineProfile>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QUuid>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include <algorithm>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

template<typename T>
T run(orvane::Task<T> task)
{
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto runner = [&]() -> orvane::Task<> {
        try {
            result = co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    }();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

void run(orvane::Task<> task)
{
    run([](orvane::Task<> inner) -> orvane::Task<bool> {
        co_await std::move(inner);
        co_return true;
    }(std::move(task)));
}

// Runs the event loop until `done` holds; false after ten minutes. The loop
// sleeps until an event comes (a tick every 5 ms at the latest): with a time
// limit processEvents() drops WaitForMoreEvents and spins, and a spinning
// main thread takes a core from the web engine's renderer, the pane's and
// the peer's alike.
bool waitFor(const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(5);
    while (!done()) {
        if (clock.elapsed() > 600000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

QString newsletter(qsizetype targetBytes, int variant)
{
    QString html = u"<table width=\"100%\" bgcolor=\"#f0f4ff\"><tr><td><h1>Issue %1</h1>"_s.arg(variant);
    int i = 0;
    while (html.size() < targetBytes) {
        html += u"<p style=\"color:#333\">Story %1: <a href=\"https://news.example/s/%1\">read more</a> about the "
                u"garden, the kitchen and the week's offers, with <b>bold</b> and <i>quiet</i> words.</p>"_s
                    .arg(++i);
    }
    return html + u"</td></tr></table>"_s;
}

QString plainText(int variant)
{
    QString text = u"Hello %1,\n\n"_s.arg(variant);
    for (int i = 0; i < 60; ++i)
        text += u"Line %1 of the plain letter, see https://example.org/p/%1 or write to a@example.org.\n"_s.arg(i);
    return text;
}

struct Figures {
    double median = 0;
    double p95 = 0;
    double worst = 0;
};

Figures figures(QList<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples.at(std::min<qsizetype>(samples.size() - 1, qsizetype(q * samples.size()))); };
    return {at(0.5), at(0.95), samples.last()};
}

// The peer variants' own scheme, registered like the pane's: host syntax, a
// secure scheme, so every address with a fresh host is an origin of its own.
constexpr char peerScheme[] = "bench-body";

// Serves each registered address's document from memory in one QBuffer reply,
// the way the pane's handler does.
class PeerSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    QHash<QString, QByteArray> documents;

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        const auto found = documents.constFind(job->requestUrl().host() + job->requestUrl().path());
        if (found == documents.constEnd()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto *buffer = new QBuffer(job);
        buffer->setData(*found);
        buffer->open(QIODevice::ReadOnly);
        job->reply("text/html;charset=utf-8", buffer);
    }
};

void reportMedian(const QString &label, const Figures &contestant)
{
    out() << u"  "_s << label.leftJustified(44) << u" median "_s << QString::number(contestant.median, 'f', 1)
          << u" ms, p95 "_s << QString::number(contestant.p95, 'f', 1) << u" ms"_s << Qt::endl;
}

void report(const QString &label, const Figures &pane, const Figures &peer)
{
    out() << label.leftJustified(28) << u" pane: median "_s << QString::number(pane.median, 'f', 1) << u" ms, p95 "_s
          << QString::number(pane.p95, 'f', 1) << u" ms, worst "_s << QString::number(pane.worst, 'f', 1)
          << u" ms | peer (engine from file): median "_s << QString::number(peer.median, 'f', 1) << u" ms, p95 "_s
          << QString::number(peer.p95, 'f', 1) << u" ms, worst "_s << QString::number(peer.worst, 'f', 1) << u" ms"_s
          << Qt::endl;
}

} // namespace

int main(int argc, char **argv)
{
    QWebEngineUrlScheme benchScheme(peerScheme);
    benchScheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    benchScheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(benchScheme);
    HtmlBodyEngine::initialize();
    QGuiApplication app(argc, argv);
    // Drawn as the program draws on this machine: Qt Quick's own software
    // renderer where the only OpenGL would be a software rasterizer.
    if (prefersSoftwareSceneGraph(QGuiApplication::platformName(), QProcessEnvironment::systemEnvironment()))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QCommandLineParser parser;
    parser.addOption({u"opens"_s, u"Opens of the 30 KB and the plain-text bodies."_s, u"N"_s, u"200"_s});
    parser.addOption({u"large-opens"_s, u"Opens of the 3 MB body."_s, u"N"_s, u"20"_s});
    parser.addHelpOption();
    parser.process(app);
    const int opens = std::max(2, parser.value(u"opens"_s).toInt());
    const int largeOpens = std::max(2, parser.value(u"large-opens"_s).toInt());

    QTemporaryDir folder;
    qputenv("ORVANE_HOME", folder.path().toUtf8());
    auto &manager = DatabaseManager::shared();
    manager.configureForTesting(folder.path() + u"/bench.sqlite"_s,
                                QByteArrayLiteral("x'5A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F9'"));
    run(manager.initialize());

    // Two messages of each kind, opened in turn, so every open is a new body.
    struct Kind {
        QString label;
        int opens = 0;
        QStringList ids;
        QStringList documents; // what the peer loads
        QList<QByteArray> documentBytes; // the same, for the peer variants' scheme
    };
    QList<Kind> kinds{{u"30 KB HTML"_s, opens, {}, {}, {}},
                      {u"3 MB HTML"_s, largeOpens, {}, {}, {}},
                      {u"plain text"_s, opens, {}, {}, {}}};
    Account account{.id = u"acct"_s, .email = u"me@example.org"_s, .displayName = u"Me"_s};
    QList<Message> messages;
    for (int k = 0; k < kinds.size(); ++k) {
        for (int variant = 0; variant < 2; ++variant) {
            Message m;
            m.accountID = account.id;
            m.fromAddress = u"news@shop.example"_s;
            m.subject = kinds[k].label;
            m.folderPath = u"INBOX"_s;
            m.labels = {u"INBOX"_s};
            if (k == 2)
                m.bodyText = plainText(variant);
            else
                m.bodyHTML = newsletter(k == 0 ? 30 * 1024 : 3 * 1024 * 1024, variant);
            kinds[k].ids.append(m.id);
            HtmlBodyInputs inputs;
            inputs.html = m.bodyHTML.value_or(MessageBodyText::plainTextToHTML(m.bodyText.value_or(QString())));
            const QString path = folder.filePath(u"peer-%1-%2.html"_s.arg(k).arg(variant));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                return 1;
            const QByteArray bytes = HtmlBodyDocument::build(inputs).toUtf8();
            file.write(bytes);
            kinds[k].documents.append(path);
            kinds[k].documentBytes.append(bytes);
            messages.append(m);
        }
    }
    run(manager.write([account, messages](DatabaseConnection &db) {
        records::insert(db, account);
        for (const Message &message : messages)
            records::insert(db, message);
    }));

    // Made here rather than by QML, the pane is handed the store it reads.
    MessageDetailViewModel viewModel(
        std::make_shared<RepositoryMessageDetailServices>(&test::processRepository(), nullptr), UserDefaults::standard());
    QQmlEngine engine;
    ui::addQmlImportPaths(engine);
    QQmlComponent paneComponent(&engine);
    paneComponent.setData(R"(
        import QtQuick
        import QtWebEngine
        import Orvane.MessageDetail
        Window {
            id: window
            width: 2500; height: 800; visible: true
            property alias pane: pane
            property alias peer: peer
            property alias variant: variant
            property alias served: served
            property alias oneOrigin: oneOrigin
            property bool peerLoaded: false
            required property var viewModel
            MessageDetail { id: pane; width: 500; height: 800; viewModel: window.viewModel }
            WebEngineView {
                id: peer; x: 500; width: 500; height: 800
                onLoadingChanged: (info) => { if (info.status === WebEngineView.LoadSucceededStatus) window.peerLoaded = true }
            }
            component VariantView: WebEngineView {
                property bool loaded: false
                width: 500; height: 800
                onLoadingChanged: (info) => { if (info.status === WebEngineView.LoadSucceededStatus) loaded = true }
            }
            VariantView { id: variant; x: 1000 }
            VariantView { id: served; x: 1500 }
            VariantView { id: oneOrigin; x: 2000 }
        }
    )", QUrl());
    std::unique_ptr<QObject> window(
        paneComponent.createWithInitialProperties({{u"viewModel"_s, QVariant::fromValue(&viewModel)}}));
    if (!window) {
        out() << paneComponent.errorString() << Qt::endl;
        return 1;
    }
    auto *pane = window->property("pane").value<QQuickItem *>();
    auto *peer = window->property("peer").value<QQuickItem *>();
    auto *variant = window->property("variant").value<QQuickItem *>();
    auto *served = window->property("served").value<QQuickItem *>();
    auto *oneOrigin = window->property("oneOrigin").value<QQuickItem *>();
    auto *peerHandler = new PeerSchemeHandler(QQuickWebEngineProfile::defaultProfile());
    QQuickWebEngineProfile::defaultProfile()->installUrlSchemeHandler(peerScheme, peerHandler);
    // The pane's web view draws its frames into this window: the first frame
    // swapped after the page's load finished is the first one that shows it
    // (the pane's cover goes with it).
    auto *quickWindow = qobject_cast<QQuickWindow *>(window.get());
    qint64 framesSwapped = 0;
    QElapsedTimer frameClock;
    frameClock.start();
    qint64 lastFrameAt = 0;
    QObject::connect(quickWindow, &QQuickWindow::frameSwapped, quickWindow, [&] {
        ++framesSwapped;
        lastFrameAt = frameClock.nsecsElapsed();
    }, Qt::DirectConnection);
    // The pane starts its web engine with the first message it shows; that
    // start is not an open.
    viewModel.setSelectedMessageIDs({kinds.last().ids.last()});
    HtmlBodyController *controller = nullptr;
    if (!waitFor([&] {
            auto *body = pane->property("body").value<QQuickItem *>();
            controller = body ? body->property("controller").value<HtmlBodyController *>() : nullptr;
            return controller && controller->isLoaded();
        })) {
        out() << u"the pane never showed its first message"_s << Qt::endl;
        return 1;
    }
    peer->setProperty("url", QUrl::fromLocalFile(kinds.last().documents.last()));
    if (!waitFor([&] { return window->property("peerLoaded").toBool(); })) {
        out() << u"the peer never showed its first page"_s << Qt::endl;
        return 1;
    }

    const auto servedURL = [&](const QByteArray &bytes, const QString &host, const QString &path) {
        peerHandler->documents.insert(host + path, bytes);
        return QUrl(QString::fromLatin1(peerScheme) + u"://"_s + host + path);
    };
    // One load in a variant view; false when it never finished. A view
    // hidden while it loads draws no frame of the unfinished page.
    const auto loadVariant = [&](QQuickItem *view, const QUrl &url, bool transparent,
                                 QList<double> &times, bool hiddenWhileLoading = false) {
        view->setProperty("backgroundColor", transparent ? QColor(Qt::transparent) : QColor(Qt::white));
        view->setProperty("loaded", false);
        if (hiddenWhileLoading)
            view->setVisible(false);
        QElapsedTimer clock;
        clock.start();
        view->setProperty("url", url);
        const bool finished = waitFor([&] { return view->property("loaded").toBool(); });
        view->setVisible(true);
        if (!finished)
            return false;
        times.append(clock.nsecsElapsed() / 1e6);
        return true;
    };
    // Each variant view shows a first page before the opens, which starts
    // its renderer; the one-origin view keeps one origin for all its loads,
    // its first page's.
    const QUrl firstPage = QUrl::fromLocalFile(kinds.last().documents.last());
    const QUrl firstServedPage = servedURL(kinds.last().documentBytes.last(), u"peer"_s, u"/start"_s);
    for (const auto &first : {std::pair{variant, firstPage}, std::pair{served, firstPage},
                              std::pair{oneOrigin, firstServedPage}}) {
        QQuickItem *view = first.first;
        view->setProperty("url", first.second);
        if (!waitFor([view] { return view->property("loaded").toBool(); })) {
            out() << u"a peer variant never showed its first page"_s << Qt::endl;
            return 1;
        }
    }

    out() << u"goal: under 100 ms from selection to load finished"_s << Qt::endl;
    for (const Kind &kind : kinds) {
        QList<double> paneTimes;
        QList<double> documentTimes; // selection to the document's URL
        QList<double> handoverTimes; // the document's URL to load finished
        QList<double> frameTimes; // load finished to the next frame swapped
        QList<double> onScreenTimes; // load finished to the page's colour in the window
        QList<double> peerTimes;
        QList<double> transparentTimes;
        QList<double> servedTimes;
        QList<double> servedOneOriginTimes;
        QList<double> servedTransparentTimes;
        QList<double> servedHiddenTimes;
        for (int i = 0; i < kind.opens; ++i) {
            const QString id = kind.ids.at(i % 2);
            viewModel.setSelectedMessageIDs({});
            QElapsedTimer clock;
            clock.start();
            const int before = controller->documentCount();
            viewModel.setSelectedMessageIDs({id});
            if (!waitFor([&] { return controller->documentCount() > before; })) {
                out() << u"the pane never built the document"_s << Qt::endl;
                return 1;
            }
            const qint64 handedOver = clock.nsecsElapsed();
            documentTimes.append(handedOver / 1e6);
            if (!waitFor([&] { return controller->isLoaded(); })) {
                out() << u"the pane never finished loading"_s << Qt::endl;
                return 1;
            }
            const qint64 loaded = clock.nsecsElapsed();
            paneTimes.append(loaded / 1e6);
            handoverTimes.append((loaded - handedOver) / 1e6);
            const qint64 framesBefore = framesSwapped;
            const qint64 loadedAt = frameClock.nsecsElapsed();
            if (!waitFor([&] { return framesSwapped > framesBefore; })) {
                out() << u"the pane never drew its page"_s << Qt::endl;
                return 1;
            }
            frameTimes.append((lastFrameAt - loadedAt) / 1e6);
            // The HTML bodies fill the pane with their table's colour: the
            // first grab of the window that shows it there is the page drawn.
            if (kind.label.contains(u"HTML"_s)) {
                auto *body = pane->property("body").value<QQuickItem *>();
                const QRect row = body->mapRectToScene(QRectF(0, body->height() / 2, body->width(), 1)).toRect();
                const auto shown = [&] {
                    const QImage grab = quickWindow->grabWindow();
                    int tinted = 0;
                    for (int x = row.left(); x <= row.right(); ++x)
                        tinted += grab.pixelColor(x, row.top()) == QColor(0xf0, 0xf4, 0xff);
                    return tinted * 3 > row.width();
                };
                if (!waitFor(shown)) {
                    out() << u"the pane never showed its page"_s << Qt::endl;
                    return 1;
                }
                onScreenTimes.append((frameClock.nsecsElapsed() - loadedAt) / 1e6);
            }

            window->setProperty("peerLoaded", false);
            clock.restart();
            peer->setProperty("url", QUrl::fromLocalFile(kind.documents.at(i % 2)));
            if (!waitFor([&] { return window->property("peerLoaded").toBool(); })) {
                out() << u"the peer never finished loading"_s << Qt::endl;
                return 1;
            }
            peerTimes.append(clock.nsecsElapsed() / 1e6);

            const QString file = kind.documents.at(i % 2);
            const QByteArray &bytes = kind.documentBytes.at(i % 2);
            const QString host = QUuid::createUuid().toString(QUuid::WithoutBraces);
            if (!loadVariant(variant, QUrl::fromLocalFile(file), true, transparentTimes)
                || !loadVariant(served, servedURL(bytes, host, u"/"_s), false, servedTimes)
                || !loadVariant(served, servedURL(bytes, host + u"-t"_s, u"/"_s), true,
                                servedTransparentTimes)
                || !loadVariant(served, servedURL(bytes, host + u"-h"_s, u"/"_s), false,
                                servedHiddenTimes, true)
                || !loadVariant(oneOrigin, servedURL(bytes, u"peer"_s, u"/%1"_s.arg(i)), false,
                                servedOneOriginTimes)) {
                out() << u"a peer variant never finished loading"_s << Qt::endl;
                return 1;
            }
            peerHandler->documents.clear();
        }
        report(u"%1 (%2 opens)"_s.arg(kind.label).arg(kind.opens), figures(paneTimes), figures(peerTimes));
        out() << u"  of which selection to document built: median "_s
              << QString::number(figures(documentTimes).median, 'f', 1) << u" ms"_s << Qt::endl;
        reportMedian(u"pane: document handed over to load finished"_s, figures(handoverTimes));
        reportMedian(u"pane: load finished to the next frame drawn"_s, figures(frameTimes));
        if (!onScreenTimes.isEmpty())
            reportMedian(u"pane: load finished to the page on screen"_s, figures(onScreenTimes));
        reportMedian(u"peer, file, transparent background"_s, figures(transparentTimes));
        reportMedian(u"peer, scheme handler, new origin each"_s, figures(servedTimes));
        reportMedian(u"peer, scheme handler, one origin"_s, figures(servedOneOriginTimes));
        reportMedian(u"peer, scheme handler, new origin, transparent"_s, figures(servedTransparentTimes));
        reportMedian(u"peer, scheme handler, new origin, hidden loading"_s, figures(servedHiddenTimes));
    }
    return 0;
}

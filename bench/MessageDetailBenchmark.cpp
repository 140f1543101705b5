// Opening a stored message in the real reading pane, timed from the
// selection to the page on screen, for a 30 KB HTML body, a 3 MB HTML body and
// a plain-text body; the peer is the same web engine's fastest road to the
// same finished document on screen: a view shown all along, the document
// served from memory by a scheme handler, every load under one origin (so
// one renderer serves them all), with none of the pane's work (database
// read, view model, document building, request checks), timed from its URL
// to the page on screen.
//
// "On screen" means the same on every road: the first read-back of the
// window, once the road's load has finished (the pane: its cover gone), whose
// view area shows what that view shows of the document once it has loaded,
// been laid out and settled (taken for each view and document before the
// timed opens; the same in 99 of 100 pixels, and the scroll bar's thumb where
// the whole page puts it). A view shown while it loads draws the top of a
// long page well before the rest has arrived, and that frame already looks
// like the finished page: it is not the finished page, so no frame before the
// load has finished counts, and the window is read back once more as the
// load finishes, for a page drawn whole before it. The two documents of a
// kind differ all over the page, and they take turns, so the page before
// never counts; the pane showing it under the next message's header at all
// is counted. Load finished is reported beside it.
//
// Beside the peer, the same engine loads the same document in more ways,
// timed the same way, to tell which of the pane's differences costs what:
// from a file, over a transparent page background (as the pane draws the
// body over the theme's colour), served under a fresh origin each time,
// hidden while it loads (under a fresh origin each time, or under one), and
// through the pane's own engine (its profile, document scheme and request
// checks) in a view of its own, without the rest of the pane. The road that
// was fastest in the run is named beside the peer, with the pane's ratio to
// it: a long page in a view hidden while it loads is laid out once, where a
// view shown lays it out again for each piece that arrives.
//
// A 3 MB body takes the engine itself (the peer alike) seconds to lay out on
// a loaded machine, so that set has its own, smaller number of opens.
//
//   xvfb-run -a build/bench/MessageDetailBenchmark [--opens N] [--large-opens N] [--no-variants]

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
    // The two newsletters differ in their colour, so one never passes for
    // the other on screen.
    QString html = u"<table width=\"100%\" bgcolor=\"%1\"><tr><td><h1>Issue %2</h1>"_s.arg(
        variant == 0 ? u"#f0f4ff"_s : u"#fff4e8"_s, QString::number(variant));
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
    // The two letters' lines differ in length, and so does every line of
    // the page.
    QString text = u"Hello %1,\n\n"_s.arg(variant);
    for (int i = 0; i < 60; ++i) {
        text += variant == 0
            ? u"Line %1 of the plain letter, see https://example.org/p/%1 or write to a@example.org.\n"_s.arg(i)
            : u"Row %1, short: https://example.org/q/%1\n"_s.arg(i);
    }
    return text;
}

struct Figures {
    double best = 0;
    double median = 0;
    double p95 = 0;
    double worst = 0;
};

Figures figures(QList<double> samples)
{
    if (samples.isEmpty())
        return {};
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples.at(std::min<qsizetype>(samples.size() - 1, qsizetype(q * samples.size()))); };
    return {samples.first(), at(0.5), at(0.95), samples.last()};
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

// Whether `shown` is the settled page `reference`, the loaded page as it
// stands: the same pixel in at least 99 of every 100 of the page's area, and
// in 199 of every 200 of the strip of the scroll bar at the right, whose
// thumb shows how much of the page is laid out.
bool looksLike(const QImage &shown, const QImage &reference)
{
    if (shown.size() != reference.size() || shown.isNull())
        return false;
    // Read-backs of one window share their format; anything else is brought
    // to one. The look runs on the thread that also serves the web engine,
    // after every frame of every open, so it stops as soon as the answer is
    // known: most frames of an open are not the page yet.
    const bool sameFormat = shown.format() == reference.format() && shown.depth() == 32;
    const QImage a = sameFormat ? shown : shown.convertToFormat(QImage::Format_ARGB32);
    const QImage b = sameFormat ? reference : reference.convertToFormat(QImage::Format_ARGB32);
    const int width = a.width();
    const int height = a.height();
    const int strip = std::min(24, width / 2);
    const int page = width - strip;
    // At most 1 in 100 of the page's pixels and 1 in 200 of the scroll
    // bar's strip may differ.
    const qint64 pageAllowance = qint64(page) * height;
    const qint64 stripAllowance = qint64(strip) * height;
    qint64 pageMisses = 0;
    qint64 stripMisses = 0;
    for (int y = 0; y < height; ++y) {
        const auto *left = reinterpret_cast<const quint32 *>(a.constScanLine(y));
        const auto *right = reinterpret_cast<const quint32 *>(b.constScanLine(y));
        for (int x = 0; x < page; ++x)
            pageMisses += left[x] != right[x];
        for (int x = page; x < width; ++x)
            stripMisses += left[x] != right[x];
        if (pageMisses * 100 > pageAllowance || stripMisses * 200 > stripAllowance)
            return false;
    }
    return true;
}

// Whether the view shows anything at all: every document here has text, so
// a picture of one colour is a view its renderer has not drawn into yet.
bool drawnInto(const QImage &picture)
{
    const QImage a = picture.convertToFormat(QImage::Format_ARGB32);
    if (a.isNull())
        return false;
    const QRgb first = a.pixel(0, 0);
    for (int y = 0; y < a.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        if (std::any_of(line, line + a.width(), [first](QRgb pixel) { return pixel != first; }))
            return true;
    }
    return false;
}

QString milliseconds(double value)
{
    return QString::number(value, 'f', 1) + u" ms"_s;
}

void reportLine(const QString &label, const QList<double> &samples)
{
    const Figures f = figures(samples);
    out() << u"  "_s << label.leftJustified(60) << u" min "_s << milliseconds(f.best).rightJustified(9)
          << u", median "_s << milliseconds(f.median).rightJustified(9)
          << u", p95 "_s << milliseconds(f.p95).rightJustified(9) << u", worst "_s
          << milliseconds(f.worst).rightJustified(9) << Qt::endl;
}

// One way of opening a document in one view of the window.
struct Contestant {
    QString label;
    QQuickItem *view = nullptr;
    // The web view that draws it (the pane's lies inside its body).
    QQuickItem *web = nullptr;
    // Untimed, before the clock starts.
    std::function<void()> prepare;
    // Contestants that share a view take the documents in turn after one
    // another: each opens the one its view does not show.
    int turn = 0;
    // Starts the open of document 0 or 1 of the kind (the clock runs).
    std::function<void(int document)> open;
    // Whether the open's load has finished.
    std::function<bool()> loaded;
    // What the view shows of each document once it has loaded and settled.
    QImage reference[2];
    QList<double> onScreen; // start to the page on screen
    int stale = 0; // opens that showed the other document meanwhile
    int staleAfterLoad = 0; // the same, once the open's load had finished
    QList<double> loadFinished; // start to load finished
    // The pane only: whether its engine has finished loading the page, before
    // the page says it was drawn (loaded() waits for that too).
    std::function<bool()> engineLoaded;
    QList<double> engineLoadFinished;
};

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
    parser.addOption({u"no-variants"_s, u"Time the pane and the plain peer only."_s});
    parser.addHelpOption();
    parser.process(app);
    const int opens = std::max(2, parser.value(u"opens"_s).toInt());
    const int largeOpens = std::max(2, parser.value(u"large-opens"_s).toInt());
    const bool withVariants = !parser.isSet(u"no-variants"_s);

    QTemporaryDir folder;
    qputenv("ORVANE_HOME", folder.path().toUtf8());
    auto &manager = DatabaseManager::shared();
    manager.configureForTesting(folder.path() + u"/bench.sqlite"_s,
                                QByteArrayLiteral("x'5A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F9'"));
    run(manager.initialize());

    // Two messages of each kind, opened in turn, so every open is a new body
    // and the page before it never looks like the one awaited.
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
            // As wide as the views timed: each read-back draws the whole
            // window again, on the thread that also runs the web engine's
            // browser side, and the pane draws more frames while it loads
            // (its header, its cover) than a peer does.
            width: variants ? 3500 : 1000; height: 800; visible: true
            required property bool variants
            property alias pane: pane
            property alias peer: peer
            property alias fileView: fileView
            property alias variant: variant
            property alias served: served
            property alias paneEngine: paneEngine
            property alias hiddenOneOrigin: hiddenOneOrigin
            required property var viewModel
            // Answers once the view's renderer has laid its page out:
            // reading the page's height makes it finish the layout first.
            property int laidOut: 0
            function layOut(view) {
                view.runJavaScript("document.documentElement.scrollHeight", WebEngineScript.ApplicationWorld,
                                   function(height) { window.laidOut++ })
            }
            MessageDetail { id: pane; width: 500; height: 800; viewModel: window.viewModel }
            component PeerView: WebEngineView {
                property bool loaded: false
                width: 500; height: 800
                onLoadingChanged: (info) => { if (info.status === WebEngineView.LoadSucceededStatus) loaded = true }
            }
            PeerView { id: peer; x: 500 }
            PeerView { id: fileView; x: 1000; visible: window.variants }
            PeerView { id: variant; x: 1500; visible: window.variants }
            PeerView { id: served; x: 2000; visible: window.variants }
            PeerView { id: paneEngine; x: 2500; visible: window.variants }
            PeerView { id: hiddenOneOrigin; x: 3000; visible: window.variants }
        }
    )", QUrl());
    std::unique_ptr<QObject> window(
        paneComponent.createWithInitialProperties(
            {{u"viewModel"_s, QVariant::fromValue(&viewModel)}, {u"variants"_s, withVariants}}));
    if (!window) {
        out() << paneComponent.errorString() << Qt::endl;
        return 1;
    }
    auto *pane = window->property("pane").value<QQuickItem *>();
    auto *peer = window->property("peer").value<QQuickItem *>();
    auto *fileView = window->property("fileView").value<QQuickItem *>();
    auto *variant = window->property("variant").value<QQuickItem *>();
    auto *served = window->property("served").value<QQuickItem *>();
    auto *paneEngine = window->property("paneEngine").value<QQuickItem *>();
    auto *hiddenOneOrigin = window->property("hiddenOneOrigin").value<QQuickItem *>();
    paneEngine->setProperty("profile", QVariant::fromValue(HtmlBodyEngine::profile()));
    const QString paneEngineOrigin = HtmlBodyEngine::newViewOrigin();
    QUrl paneEngineDocument;
    const auto paneEngineURL = [&](const QByteArray &bytes) {
        if (!paneEngineDocument.isEmpty())
            HtmlBodyEngine::removeDocument(paneEngineDocument);
        paneEngineDocument = HtmlBodyEngine::addDocument({bytes}, paneEngineOrigin);
        return paneEngineDocument;
    };
    auto *peerHandler = new PeerSchemeHandler(QQuickWebEngineProfile::defaultProfile());
    QQuickWebEngineProfile::defaultProfile()->installUrlSchemeHandler(peerScheme, peerHandler);
    auto *quickWindow = qobject_cast<QQuickWindow *>(window.get());
    qint64 framesSwapped = 0;
    QObject::connect(quickWindow, &QQuickWindow::frameSwapped, quickWindow, [&] { ++framesSwapped; },
                     Qt::DirectConnection);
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
    auto *body = pane->property("body").value<QQuickItem *>();

    // Each peer view shows a first page before the opens, which starts its
    // renderer; the peer keeps one origin for all its loads, its first
    // page's.
    const auto servedURL = [&](const QByteArray &bytes, const QString &host, const QString &path) {
        peerHandler->documents.insert(host + path, bytes);
        return QUrl(QString::fromLatin1(peerScheme) + u"://"_s + host + path);
    };
    const QUrl firstPage = QUrl::fromLocalFile(kinds.last().documents.last());
    const QUrl firstServedPage = servedURL(kinds.last().documentBytes.last(), u"peer"_s, u"/start"_s);
    for (const auto &first : {std::pair{peer, firstServedPage}, std::pair{fileView, firstPage},
                              std::pair{variant, firstPage}, std::pair{served, firstPage},
                              std::pair{hiddenOneOrigin, servedURL(kinds.last().documentBytes.last(), u"hidden"_s, u"/start"_s)},
                              std::pair{paneEngine, paneEngineURL(kinds.last().documentBytes.last())}}) {
        QQuickItem *view = first.first;
        if (!view->isVisible())
            continue;
        view->setProperty("url", first.second);
        if (!waitFor([view] { return view->property("loaded").toBool(); })) {
            out() << u"a peer view never showed its first page"_s << Qt::endl;
            return 1;
        }
    }

    // What a view shows now: the window read back (the scene drawn once
    // more), cut to the view's area.
    QList<double> grabTimes;
    const auto shownIn = [&](QQuickItem *view) {
        QElapsedTimer grabClock;
        grabClock.start();
        const QImage grab = quickWindow->grabWindow();
        grabTimes.append(grabClock.nsecsElapsed() / 1e6);
        const QRectF area = view->mapRectToScene(QRectF(0, 0, view->width(), view->height()));
        const qreal ratio = grab.devicePixelRatio();
        return grab.copy(QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect());
    };
    // Waits until the view's renderer has laid out the page it loaded. The
    // window's quiet alone does not tell a settled page: a long one keeps
    // its renderer busy for seconds after its load finished, drawing no frame
    // meanwhile, and what the view shows then is not yet the page (the pane's
    // hidden long page: nothing at all).
    const auto laidOut = [&](QQuickItem *web) {
        const int before = window->property("laidOut").toInt();
        QMetaObject::invokeMethod(window.get(), "layOut", Q_ARG(QVariant, QVariant::fromValue(web)));
        return waitFor([&] { return window->property("laidOut").toInt() > before; });
    };
    // Waits until the window has drawn no frame for a while: what it shows
    // then is the page settled.
    const auto settled = [&] {
        QElapsedTimer quiet;
        quiet.start();
        qint64 seen = framesSwapped;
        return waitFor([&] {
            if (framesSwapped != seen) {
                seen = framesSwapped;
                quiet.restart();
            }
            return quiet.elapsed() > 400;
        });
    };

    const Kind *current = nullptr;
    QList<double> documentTimes; // pane: selection to the document built
    qint64 documentsBefore = 0;
    qint64 documentBuiltAt = -1;
    QElapsedTimer openClock;
    const auto peerView = [&](const QString &label, QQuickItem *view, auto url, bool transparent,
                              bool hiddenWhileLoading = false) {
        Contestant c;
        c.label = label;
        c.view = view;
        c.web = view;
        c.prepare = [view, transparent] {
            view->setProperty("backgroundColor", transparent ? QColor(Qt::transparent) : QColor(Qt::white));
        };
        c.open = [view, url, hiddenWhileLoading](int document) {
            view->setProperty("loaded", false);
            // A view hidden while it loads draws no frame of the
            // unfinished page.
            if (hiddenWhileLoading)
                view->setVisible(false);
            view->setProperty("url", url(document));
        };
        c.loaded = [view] {
            if (!view->property("loaded").toBool())
                return false;
            view->setVisible(true);
            return true;
        };
        return c;
    };
    QList<Contestant> contestants;
    int oneOriginPath = 0;
    {
        Contestant c;
        c.label = u"pane: selection to the page on screen"_s;
        c.view = body;
        c.web = body->property("webView").value<QQuickItem *>();
        c.prepare = [&] { viewModel.setSelectedMessageIDs({}); };
        c.open = [&](int document) {
            documentsBefore = controller->documentCount();
            documentBuiltAt = -1;
            viewModel.setSelectedMessageIDs({current->ids.at(document)});
        };
        c.engineLoaded = [&] { return documentBuiltAt >= 0 && controller->documentLoaded(); };
        c.loaded = [&] {
            if (documentBuiltAt < 0 && controller->documentCount() > documentsBefore)
                documentBuiltAt = openClock.nsecsElapsed();
            return documentBuiltAt >= 0 && controller->isLoaded();
        };
        contestants.append(std::move(c));
    }
    contestants.append(peerView(u"peer: scheme handler, one origin, URL to the page on screen"_s, peer,
                                [&](int document) {
                                    return servedURL(current->documentBytes.at(document), u"peer"_s,
                                                     u"/%1"_s.arg(++oneOriginPath));
                                },
                                false));
    if (withVariants) {
        const auto fresh = [&](const QString &suffix) {
            return [&, suffix](int document) {
                return servedURL(current->documentBytes.at(document),
                                 QUuid::createUuid().toString(QUuid::WithoutBraces) + suffix, u"/"_s);
            };
        };
        contestants.append(peerView(u"peer, file's URL"_s, fileView,
                                    [&](int document) { return QUrl::fromLocalFile(current->documents.at(document)); },
                                    false));
        contestants.append(peerView(u"peer, file, transparent background"_s, variant,
                                    [&](int document) { return QUrl::fromLocalFile(current->documents.at(document)); },
                                    true));
        contestants.append(peerView(u"peer, scheme handler, new origin each"_s, served, fresh(QString()), false));
        contestants.append(peerView(u"peer, scheme handler, new origin, transparent"_s, served, fresh(u"-t"_s), true));
        contestants.last().turn = 1;
        contestants.append(
            peerView(u"peer, scheme handler, new origin, hidden loading"_s, served, fresh(u"-h"_s), false, true));
        contestants.last().turn = 2;
        contestants.append(peerView(u"peer, the pane's profile, scheme and request checks"_s, paneEngine,
                                    [&](int document) { return paneEngineURL(current->documentBytes.at(document)); },
                                    false));
        contestants.append(peerView(u"peer, scheme handler, one origin, hidden loading"_s, hiddenOneOrigin,
                                    [&](int document) {
                                        return servedURL(current->documentBytes.at(document), u"hidden"_s,
                                                         u"/%1"_s.arg(++oneOriginPath));
                                    },
                                    false, true));
    }

    out() << u"Each open is timed from its start (the pane: the message selected; a peer: its URL set) to the "
             u"first frame whose read-back shows the loaded page in that view; load finished beside it."_s
          << Qt::endl;
    out() << u"goal: the pane within 1.2 times the peer, under 100 ms"_s << Qt::endl;
    for (const Kind &kind : kinds) {
        current = &kind;
        // The pane's own document building, alone: the bound on the body,
        // then the document around it.
        QList<double> buildTimes;
        for (int i = 0; i < 10; ++i) {
            const Message &message = messages.at(int(&kind - kinds.data()) * 2 + i % 2);
            HtmlBodyInputs inputs;
            inputs.html = message.bodyHTML.value_or(MessageBodyText::plainTextToHTML(message.bodyText.value_or(QString())));
            QElapsedTimer buildClock;
            buildClock.start();
            inputs.html = HtmlBodyDocument::boundBody(inputs.html).html;
            const QByteArray built = HtmlBodyDocument::build(inputs).toUtf8();
            buildTimes.append(buildClock.nsecsElapsed() / 1e6);
            if (built.isEmpty())
                return 1;
        }
        documentTimes.clear();
        grabTimes.clear();
        // Every view shows each document once, untimed, for its picture.
        for (Contestant &c : contestants) {
            c.onScreen.clear();
            c.loadFinished.clear();
            c.engineLoadFinished.clear();
            c.stale = 0;
            c.staleAfterLoad = 0;
            for (int document = 0; document < 2; ++document) {
                c.prepare();
                openClock.start();
                c.open(document);
                if (!waitFor(c.loaded) || !laidOut(c.web) || !settled()) {
                    out() << c.label << u": the page never loaded"_s << Qt::endl;
                    return 1;
                }
                c.reference[document] = shownIn(c.view);
                // A busy renderer may still be drawing its first frame of
                // the page: until it does, the view shows nothing.
                while (!drawnInto(c.reference[document])) {
                    const qint64 frames = framesSwapped;
                    if (!waitFor([&] { return framesSwapped != frames; }) || !settled()) {
                        out() << c.label << u": the page never showed"_s << Qt::endl;
                        return 1;
                    }
                    c.reference[document] = shownIn(c.view);
                }
            }
            if (looksLike(c.reference[0], c.reference[1])) {
                out() << c.label << u": the two documents look alike, the timing could not tell them apart"_s
                      << Qt::endl;
                return 1;
            }
        }
        for (int i = 0; i < kind.opens; ++i) {
            for (Contestant &c : contestants) {
                const int document = (i + c.turn) % 2;
                c.prepare();
                qint64 frames = framesSwapped;
                qint64 loadedAt = -1;
                qint64 engineLoadedAt = -1;
                qint64 shownAt = -1;
                bool stale = false;
                bool staleAfterLoad = false;
                openClock.start();
                c.open(document);
                const bool done = waitFor([&] {
                    if (engineLoadedAt < 0 && c.engineLoaded && c.engineLoaded())
                        engineLoadedAt = openClock.nsecsElapsed();
                    // The window is read back once more as the load
                    // finishes: a page drawn whole before it draws no
                    // frame after it.
                    bool look = false;
                    if (loadedAt < 0 && c.loaded()) {
                        loadedAt = openClock.nsecsElapsed();
                        look = true;
                    }
                    // Only a frame drawn can change what the window shows.
                    if (shownAt < 0 && (look || framesSwapped != frames)) {
                        frames = framesSwapped;
                        const QImage shown = shownIn(c.view);
                        // Before its load has finished, a page that looks
                        // finished is only its top drawn.
                        if (looksLike(shown, c.reference[document])) {
                            if (loadedAt >= 0)
                                shownAt = openClock.nsecsElapsed();
                        } else if (looksLike(shown, c.reference[1 - document])) {
                            stale = true;
                            staleAfterLoad = staleAfterLoad || loadedAt >= 0;
                        }
                    }
                    return loadedAt >= 0 && shownAt >= 0;
                });
                if (!done) {
                    out() << c.label << u": the page never showed"_s << Qt::endl;
                    return 1;
                }
                c.onScreen.append(shownAt / 1e6);
                c.stale += stale;
                c.staleAfterLoad += staleAfterLoad;
                c.loadFinished.append(loadedAt / 1e6);
                if (c.engineLoaded)
                    c.engineLoadFinished.append(engineLoadedAt / 1e6);
                if (&c == &contestants.first())
                    documentTimes.append(documentBuiltAt / 1e6);
            }
            peerHandler->documents.clear();
        }
        const Figures pane = figures(contestants.at(0).onScreen);
        const Figures peerFigures = figures(contestants.at(1).onScreen);
        out() << kind.label << u" ("_s << kind.opens << u" opens), to the page on screen: pane / peer, min "_s
              << QString::number(pane.best / peerFigures.best, 'f', 2) << u", median "_s
              << QString::number(pane.median / peerFigures.median, 'f', 2) << u", max "_s
              << QString::number(pane.worst / peerFigures.worst, 'f', 2) << Qt::endl;
        // The peer is the road the engine is expected to be fastest on; the
        // road that was, in this run, is named beside it.
        const auto fastest = std::min_element(contestants.begin() + 1, contestants.end(), [](const Contestant &a, const Contestant &b) {
            return figures(a.onScreen).median < figures(b.onScreen).median;
        });
        if (fastest != contestants.begin() + 1) {
            const Figures road = figures(fastest->onScreen);
            out() << u"  the fastest road in this run was \""_s << fastest->label << u"\": pane / that road, min "_s
                  << QString::number(pane.best / road.best, 'f', 2) << u", median "_s
                  << QString::number(pane.median / road.median, 'f', 2) << u", max "_s
                  << QString::number(pane.worst / road.worst, 'f', 2) << Qt::endl;
        }
        reportLine(u"reading the window back once"_s, grabTimes);
        reportLine(u"bounding the body and building its document, alone"_s, buildTimes);
        for (const Contestant &c : contestants) {
            reportLine(c.label, c.onScreen);
            if (&c == &contestants.first()) {
                reportLine(u"  of which selection to document built"_s, documentTimes);
                reportLine(u"  selection to the engine's load finished"_s, c.engineLoadFinished);
                reportLine(u"  selection to load finished and drawn (the cover goes)"_s, c.loadFinished);
                out() << u"    opens that showed the message before under the new one's header: "_s << c.stale
                      << u", after the load finished: "_s << c.staleAfterLoad << Qt::endl;
            } else if (&c == &contestants.at(1)) {
                reportLine(u"  URL to load finished"_s, c.loadFinished);
            }
        }
    }
    return 0;
}

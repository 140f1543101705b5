// Opening a stored message in the real reading pane, from the selection to
// the page's load finished, for a 30 KB HTML body, a 3 MB HTML body and a
// plain-text body; the peer is the same web engine loading the same finished
// document from a file, with none of the pane's work (database read, view
// model, document building, scheme handler, request checks).
//
// A 3 MB body takes the engine itself (the peer alike) tens of seconds to lay
// out on a loaded machine, so that set has its own, smaller number of opens.
//
//   xvfb-run -a build/bench/MessageDetailBenchmark [--opens N] [--large-opens N]

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneUI/MessageDetail/HtmlBodyController.h"
#include "OrvaneUI/MessageDetail/HtmlBodyDocument.h"
#include "OrvaneUI/MessageDetail/HtmlBodyEngine.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"
#include "OrvaneUI/MessageDetail/MessageBodyText.h"
#include "OrvaneUI/Support/QmlImportPaths.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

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
    HtmlBodyEngine::initialize();
    QGuiApplication app(argc, argv);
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
    };
    QList<Kind> kinds{{u"30 KB HTML"_s, opens, {}, {}},
                      {u"3 MB HTML"_s, largeOpens, {}, {}},
                      {u"plain text"_s, opens, {}, {}}};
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
            file.write(HtmlBodyDocument::build(inputs).toUtf8());
            kinds[k].documents.append(path);
            messages.append(m);
        }
    }
    run(manager.write([account, messages](DatabaseConnection &db) {
        records::insert(db, account);
        for (const Message &message : messages)
            records::insert(db, message);
    }));

    MessageDetailViewModel viewModel;
    QQmlEngine engine;
    ui::addQmlImportPaths(engine);
    QQmlComponent paneComponent(&engine);
    paneComponent.setData(R"(
        import QtQuick
        import QtWebEngine
        import Orvane.MessageDetail
        Window {
            id: window
            width: 1000; height: 800; visible: true
            property alias pane: pane
            property alias peer: peer
            property bool peerLoaded: false
            required property var viewModel
            MessageDetail { id: pane; width: 500; height: 800; viewModel: window.viewModel }
            WebEngineView {
                id: peer; x: 500; width: 500; height: 800
                onLoadingChanged: (info) => { if (info.status === WebEngineView.LoadSucceededStatus) window.peerLoaded = true }
            }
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

    out() << u"goal: under 100 ms from selection to load finished"_s << Qt::endl;
    for (const Kind &kind : kinds) {
        QList<double> paneTimes;
        QList<double> documentTimes; // selection to the document's URL
        QList<double> peerTimes;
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
            documentTimes.append(clock.nsecsElapsed() / 1e6);
            if (!waitFor([&] { return controller->isLoaded(); })) {
                out() << u"the pane never finished loading"_s << Qt::endl;
                return 1;
            }
            paneTimes.append(clock.nsecsElapsed() / 1e6);

            window->setProperty("peerLoaded", false);
            clock.restart();
            peer->setProperty("url", QUrl::fromLocalFile(kind.documents.at(i % 2)));
            if (!waitFor([&] { return window->property("peerLoaded").toBool(); })) {
                out() << u"the peer never finished loading"_s << Qt::endl;
                return 1;
            }
            peerTimes.append(clock.nsecsElapsed() / 1e6);
        }
        report(u"%1 (%2 opens)"_s.arg(kind.label).arg(kind.opens), figures(paneTimes), figures(peerTimes));
        out() << u"  of which selection to document built: median "_s
              << QString::number(figures(documentTimes).median, 'f', 1) << u" ms"_s << Qt::endl;
    }
    return 0;
}

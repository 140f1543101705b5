// Scrolls the real message list over a store of about 100,000 messages (the
// repository benchmark's mailbox, five accounts, encrypted database) from top
// to bottom at a steady pace, and the same distance of a plain ListView over
// an in-memory model of as many rows in the same run as the peer: what Qt
// Quick gives for free, against which the list's own cost shows.
//
//   xvfb-run -a -s "-screen 0 1600x1200x24" build/bench/MessageListBenchmark \
//       [--messages N] [--folder TAG] [--pace PX] [--runs R] [--idle MS] [--changes-only] [--cold-list]
//
// Prints frames per second (frameSwapped), the slowest and 99th-percentile
// frame, the page reads and the slowest, the time to the first rows at
// start-up and after a folder change, the peak resident memory, and the
// resident memory after the store is filled, with the first rows shown,
// after scrolling to the end and after a second pass from the top:
// scrolling that keeps memory flat shows the last two close together.

#include "AppStateEngines.h"
#include "AwaitTask.h"
#include "BenchMailbox.h"
#include "ProcessViewServices.h"
#include "../Tests/Support/ProcessStores.h"

#include "Orvane/SceneGraphChoice.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneUI/MessageList/MessageListViewModel.h"
#include "OrvaneUI/Support/QmlImportPaths.h"

#include <QAbstractListModel>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// The repository, with every page read timed.
class TimedListData final : public MessageListDataSource {
public:
    QList<double> pageMs;

    orvane::Task<MessageListPage> fetchPage(ViewSelection selection, QList<Account> accounts, int limit,
                                            std::optional<MessageListCursor> after, bool prioritySendersFirst) override
    {
        QElapsedTimer timer;
        timer.start();
        MessageListPage page = co_await m_real.fetchPage(selection, accounts, limit, after, prioritySendersFirst);
        pageMs.append(timer.nsecsElapsed() / 1e6);
        co_return page;
    }
    orvane::Task<QList<Message>> fetchFollowUpMessages(QList<Account> accounts) override
    {
        return m_real.fetchFollowUpMessages(std::move(accounts));
    }
    orvane::Task<QList<Message>> search(MessageListParsedSearch query, std::optional<QString> accountID, int limit,
                                        std::optional<MessageListCursor> after) override
    {
        return m_real.search(std::move(query), std::move(accountID), limit, std::move(after));
    }
    orvane::Task<QHash<QString, qint64>> fetchThreadCounts(QSet<QString> threadIDs) override
    {
        return m_real.fetchThreadCounts(std::move(threadIDs));
    }
    orvane::Task<qint64> countMessages(ViewSelection selection, QList<Account> accounts) override
    {
        return m_real.countMessages(std::move(selection), std::move(accounts));
    }
    orvane::Task<QStringList> fetchAllLabels() override { return m_real.fetchAllLabels(); }
    orvane::Task<std::optional<Message>> fetchOpenRequestMessage(QString providerUID, QString subject,
                                                                QString sender) override
    {
        return m_real.fetchOpenRequestMessage(std::move(providerUID), std::move(subject), std::move(sender));
    }
    orvane::Task<std::optional<Message>> fetchMessage(QString id) override { return m_real.fetchMessage(std::move(id)); }
    orvane::Task<QList<ListedMessage>> fetchListedMessages(QStringList ids) override
    {
        return m_real.fetchListedMessages(std::move(ids));
    }
    orvane::Task<QList<ListedMessage>> fetchListedInView(ViewSelection selection, QList<Account> accounts,
                                                         QStringList ids) override
    {
        return m_real.fetchListedInView(selection, std::move(accounts), std::move(ids));
    }

private:
    RepositoryMessageListData m_real{test::processRepository()};
};

// The peer's rows: two lines of text each, held in memory.
class PlainRows final : public QAbstractListModel {
public:
    explicit PlainRows(int count) : m_count(count) {}
    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : m_count; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        return role == Qt::UserRole ? u"Sender %1"_s.arg(index.row()) : u"The subject of row %1"_s.arg(index.row());
    }
    QHash<int, QByteArray> roleNames() const override { return {{Qt::UserRole, "title"}, {Qt::UserRole + 1, "line"}}; }

private:
    int m_count;
};

struct FrameStats {
    int frames = 0;
    double seconds = 0;
    double slowestMs = 0;
    double p99Ms = 0;
};

// Moves the list down by `pace` pixels after every frame the window shows,
// until `done` says the end is reached; answers what the frames took.
FrameStats scroll(QQuickWindow &window, QQuickItem *list, double pace, const std::function<bool()> &done)
{
    QList<double> intervals;
    QElapsedTimer clock;
    clock.start();
    qint64 last = -1;
    QEventLoop loop;
    const auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0)
            intervals.append((now - last) / 1e6);
        last = now;
        if (done()) {
            loop.quit();
            return;
        }
        list->setProperty("contentY", list->property("contentY").toDouble() + pace);
        window.update();
    });
    window.update();
    loop.exec();
    QObject::disconnect(connection);
    FrameStats stats;
    stats.frames = int(intervals.size());
    stats.seconds = clock.nsecsElapsed() / 1e9;
    std::sort(intervals.begin(), intervals.end());
    if (!intervals.isEmpty()) {
        stats.slowestMs = intervals.last();
        stats.p99Ms = intervals[std::min(int(intervals.size()) - 1, int(intervals.size() * 0.99))];
    }
    return stats;
}

// The process's resident memory now, in MB (VmRSS), 0 where unreadable.
double residentMB()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

void reportFrames(const QString &name, const FrameStats &stats)
{
    out() << name << u": "_s << stats.frames << u" frames in "_s << QString::number(stats.seconds, 'f', 1)
          << u" s = "_s << QString::number(stats.frames / std::max(stats.seconds, 1e-9), 'f', 1)
          << u" fps; slowest frame "_s << QString::number(stats.slowestMs, 'f', 1) << u" ms, 99th percentile "_s
          << QString::number(stats.p99Ms, 'f', 1) << u" ms"_s << Qt::endl;
}

// Sleeps until an event comes (a tick every 5 ms at the latest): with a time
// limit processEvents() drops WaitForMoreEvents and spins, taking a core
// from the render thread, the list's and the peer's alike.
void spinUntil(const std::function<bool()> &condition)
{
    QTimer tick;
    tick.start(5);
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

std::unique_ptr<QQuickWindow> show(QQmlEngine &engine, const QByteArray &qml, const QVariantMap &properties,
                                   QQuickItem **root)
{
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(u"file:///bench/View.qml"_s));
    auto *item = qobject_cast<QQuickItem *>(component.isReady() ? component.createWithInitialProperties(properties)
                                                                 : nullptr);
    if (!item) {
        out() << component.errorString() << Qt::endl;
        std::exit(1);
    }
    auto window = std::make_unique<QQuickWindow>();
    item->setParentItem(window->contentItem());
    item->setParent(window.get());
    window->resize(460, 900);
    item->setSize(QSizeF(460, 900));
    // Shown once its first frame is on screen: a new window's first frame
    // (its surface, the renderer's first shaders) holds the GUI thread for
    // tens of milliseconds and belongs to no folder change.
    std::atomic<bool> shown = false;
    const auto swapped = QObject::connect(
        window.get(), &QQuickWindow::frameSwapped, window.get(), [&] { shown = true; }, Qt::DirectConnection);
    window->show();
    spinUntil([&] { return shown.load(); });
    QObject::disconnect(swapped);
    *root = item;
    return window;
}

// Milliseconds from `change` to the first frame that shows the list's new
// rows. The list keeps the folder it leaves on screen until the new one's
// rows are stored, so a frame counts only once its scene was taken from the
// GUI thread after they were: the first frame that shows them.
double timeToFirstRows(MessageListViewModel &list, QQuickItem *listView, QQuickWindow &window,
                       const std::function<void()> &change)
{
    std::atomic<bool> stored = false;
    std::atomic<bool> synchronized = false;
    std::atomic<bool> swapped = false;
    const auto storing = QObject::connect(&list, &MessageListViewModel::messagesChanged, [&] {
        if (list.messageCount() > 0 && listView->property("count").toInt() > 0)
            stored = true;
    });
    // Both on the render thread; the GUI thread waits during the first.
    const auto synchronizing = QObject::connect(
        &window, &QQuickWindow::afterSynchronizing, &window, [&] { synchronized = synchronized || stored; },
        Qt::DirectConnection);
    const auto swapping = QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window, [&] { swapped = swapped || synchronized; },
        Qt::DirectConnection);
    QElapsedTimer timer;
    timer.start();
    change();
    spinUntil([&] { return swapped.load(); });
    const double elapsed = timer.nsecsElapsed() / 1e6;
    QObject::disconnect(storing);
    QObject::disconnect(synchronizing);
    QObject::disconnect(swapping);
    return elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // Drawn as the program draws on this machine: Qt Quick's own software
    // renderer where the only OpenGL would be a software rasterizer.
    if (prefersSoftwareSceneGraph(QGuiApplication::platformName(), QProcessEnvironment::systemEnvironment()))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QCommandLineParser parser;
    parser.addOption({u"messages"_s, u"Number of messages to seed."_s, u"N"_s, u"100000"_s});
    parser.addOption({u"folder"_s, u"The selection tag scrolled."_s, u"TAG"_s, u"acct-3/INBOX"_s});
    parser.addOption({u"pace"_s, u"Pixels scrolled per frame."_s, u"PX"_s, u"240"_s});
    parser.addOption({u"runs"_s, u"Folder changes timed."_s, u"R"_s, u"9"_s});
    parser.addOption({u"changes-only"_s, u"Time the folder changes only, without the scrolls."_s});
    parser.addOption(
        {u"cold-list"_s, u"Leave start-up unfinished: the first folder change makes the list's first rows."_s});
    parser.addOption({u"idle"_s, u"Milliseconds the shown window idles before the first folder change."_s, u"MS"_s,
                      u"0"_s});
    parser.addHelpOption();
    parser.process(app);
    const int count = parser.value(u"messages"_s).toInt();
    const QString folderTag = parser.value(u"folder"_s);
    const double pace = parser.value(u"pace"_s).toDouble();
    const int runs = std::max(1, parser.value(u"runs"_s).toInt());
    const bool changesOnly = parser.isSet(u"changes-only"_s);

    QTemporaryDir home;
    qputenv("ORVANE_HOME", home.path().toUtf8());
    auto &database = DatabaseManager::shared();
    database.configureForTesting(home.path() + u"/bench.sqlite"_s,
                                 QByteArrayLiteral("x'5A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F9'"));
    test::awaitTask(database.initialize(), std::chrono::minutes(5));

    const QStringList accountIDs = {u"acct-1"_s, u"acct-2"_s, u"acct-3"_s, u"acct-4"_s, u"acct-5"_s};
    QList<Account> accounts;
    for (const QString &id : accountIDs)
        accounts.append(Account{.id = id, .email = id + u"@example.org"_s, .displayName = id});
    {
        // Gone before anything is measured: the program holds no such list.
        const QList<Message> messages = bench::seedMailbox(count, accountIDs);
        test::awaitTask(database.write([accounts, messages](DatabaseConnection &db) {
                            for (const Account &account : accounts)
                                records::insert(db, account);
                            for (const Message &message : messages)
                                records::insert(db, message);
                        }),
                        std::chrono::minutes(10));
    }
    out() << u"Seeded "_s << count << u" messages over "_s << accounts.size() << u" accounts"_s << Qt::endl;
    QList<std::pair<QString, double>> resident{{u"store filled"_s, residentMB()}};

    test::DesktopState state{test::desktopAccountManager(), test::processStore()};
    state.setAccounts(accounts);
    auto data = std::make_shared<TimedListData>();
    MessageListViewModel::Services services;
    services.data = data;
    services.viewportSink = [](QStringList) {};
    services.hasMoreToBackfill = [](QString) -> orvane::Task<bool> { co_return false; };
    MessageListViewModel list(test::processViewServices(state), UserDefaults::standard(), services);

    QQmlEngine engine;
    ui::addQmlImportPaths(engine);
    QQuickItem *root = nullptr;
    auto window = show(engine, "import Orvane.MessageList\nMessageList {}\n",
                       {{u"viewModel"_s, QVariant::fromValue(&list)}}, &root);
    QQuickItem *listView = root->findChild<QQuickItem *>(u"messageList.list"_s);
    // The program's start-up, once its store is open, shows the folder it
    // starts in: the list's first rows are made then, not at the first
    // folder change. --cold-list leaves start-up unfinished, so that the
    // first change makes them.
    double startUpRows = -1;
    if (!parser.isSet(u"cold-list"_s)) {
        startUpRows = timeToFirstRows(list, listView, *window,
                                      [&] { state.parts().statusBoard.setIsBootstrapComplete(true); });
        out() << u"first rows at start-up ("_s << state.selectedFolderPath() << u"): "_s
              << QString::number(startUpRows, 'f', 1) << u" ms, page reads"_s;
        for (const double ms : std::as_const(data->pageMs))
            out() << u" "_s << QString::number(ms, 'f', 1);
        out() << u" ms"_s << Qt::endl;
    }
    // A person's first folder change comes some time after the window
    // shows; --idle gives the window that time (the work it does while
    // idle, ahead of its first rows, is then done).
    if (const int idle = parser.value(u"idle"_s).toInt(); idle > 0) {
        QElapsedTimer idling;
        idling.start();
        QTimer wake;
        wake.start(50);
        spinUntil([&] { return idling.elapsed() > idle; });
    }

    // Time to first rows on screen after a folder change, back and forth.
    // A change to the folder shown needs another first.
    if (state.selectedFolderPath() == folderTag) {
        state.setSelectedFolderPath(u"ALL_SENT"_s);
        spinUntil([&] { return list.messageCount() > 0; });
    }
    out() << u"rows before the first change: "_s << list.messageCount() << u", page reads "_s << data->pageMs.size()
          << Qt::endl;
    data->pageMs.clear();
    QList<double> firstRows;
    for (int run = 0; run < runs; ++run) {
        const QString tag = run % 2 == 0 ? folderTag : u"ALL_SENT"_s;
        firstRows.append(timeToFirstRows(list, listView, *window, [&] { state.setSelectedFolderPath(tag); }));
    }
    out() << u"page reads during the changes:"_s;
    for (const double ms : std::as_const(data->pageMs))
        out() << u" "_s << QString::number(ms, 'f', 1);
    out() << u" ms"_s << Qt::endl;
    out() << u"folder changes in turn:"_s;
    for (const double ms : std::as_const(firstRows))
        out() << u" "_s << QString::number(ms, 'f', 1);
    out() << u" ms"_s << Qt::endl;
    std::sort(firstRows.begin(), firstRows.end());
    if (changesOnly) {
        out() << u"first rows after a folder change ("_s << runs << u" changes): median "_s
              << QString::number(firstRows[firstRows.size() / 2], 'f', 1) << u" ms, slowest "_s
              << QString::number(firstRows.last(), 'f', 1) << u" ms"_s << Qt::endl;
        return 0;
    }
    if (state.selectedFolderPath() != folderTag)
        state.setSelectedFolderPath(folderTag);
    spinUntil([&] { return list.messageCount() > 0; });
    data->pageMs.clear();
    resident.append({u"first rows shown"_s, residentMB()});

    const auto atEnd = [&] { return listView->property("atYEnd").toBool() && !list.canFetchMorePages(); };
    const FrameStats listFrames = scroll(*window, listView, pace, atEnd);
    const int rows = list.messageCount();
    resident.append({u"scrolled to the end ("_s + QString::number(rows) + u" rows)"_s, residentMB()});
    // The same rows once more: every page is loaded, so what grows now is
    // what scrolling itself keeps.
    listView->setProperty("contentY", 0.0);
    scroll(*window, listView, pace, atEnd);
    resident.append({u"second pass to the end"_s, residentMB()});
    // What stays once the list has been left alone for a while (idle
    // database connections give back their caches).
    QElapsedTimer quiet;
    quiet.start();
    QTimer tick; // wakes the loop while nothing else happens
    tick.start(100);
    spinUntil([&] { return quiet.elapsed() > 15000; });
    resident.append({u"15 s later, idle"_s, residentMB()});
    QList<double> pages = data->pageMs;
    std::sort(pages.begin(), pages.end());

    // The peer: the same distance over as many plain rows in memory; what
    // its rows and delegates add is its growth over this run's figure.
    const double beforePeer = residentMB();
    PlainRows plain(rows);
    QQuickItem *peerRoot = nullptr;
    auto peerWindow = show(engine, R"(
        import QtQuick
        ListView {
            id: view
            required property var rows
            model: rows
            reuseItems: true
            delegate: Rectangle {
                required property string title
                required property string line
                width: ListView.view.width
                height: 86
                Column { x: 40; y: 10; spacing: 6
                         Text { text: title; font.bold: true }
                         Text { text: line; color: "#6e6e73" } }
            }
        }
    )", {{u"rows"_s, QVariant::fromValue(static_cast<QObject *>(&plain))}}, &peerRoot);
    const double distance = listView->property("contentY").toDouble();
    const FrameStats peerFrames = scroll(*peerWindow, peerRoot, pace, [&] {
        return peerRoot->property("contentY").toDouble() >= distance || peerRoot->property("atYEnd").toBool();
    });

    const double afterPeer = residentMB();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    out() << Qt::endl << u"Folder "_s << folderTag << u": "_s << rows << u" rows, "_s
          << QString::number(distance / 1e6, 'f', 2) << u" million pixels at "_s << pace << u" px per frame"_s
          << Qt::endl;
    out() << u"timed on both sides the same way (frameSwapped, the same pace and distance): the message list over "
             u"the store, its pages read as it goes, and the peer, a plain ListView over as many rows in memory"_s
          << Qt::endl;
    reportFrames(u"message list"_s, listFrames);
    reportFrames(u"peer: plain ListView, in-memory rows"_s, peerFrames);
    out() << u"page reads while scrolling: "_s << pages.size() << u", slowest "_s
          << QString::number(pages.isEmpty() ? 0 : pages.last(), 'f', 1) << u" ms, median "_s
          << QString::number(pages.isEmpty() ? 0 : pages[pages.size() / 2], 'f', 1) << u" ms"_s << Qt::endl;
    out() << u"first rows after a folder change ("_s << runs << u" changes): median "_s
          << QString::number(firstRows[firstRows.size() / 2], 'f', 1) << u" ms, slowest "_s
          << QString::number(firstRows.last(), 'f', 1) << u" ms"_s << Qt::endl;
    if (startUpRows >= 0)
        out() << u"first rows at start-up: "_s << QString::number(startUpRows, 'f', 1) << u" ms"_s << Qt::endl;
    out() << u"peak resident memory: "_s << usage.ru_maxrss / 1024 << u" MB"_s << Qt::endl;
    for (const auto &[stage, megabytes] : resident)
        out() << u"resident memory, "_s << stage << u": "_s << QString::number(megabytes, 'f', 1) << u" MB"_s
              << Qt::endl;
    out() << u"peer: resident memory grew by "_s << QString::number(afterPeer - beforePeer, 'f', 1)
          << u" MB over its scroll ("_s << QString::number(beforePeer, 'f', 1) << u" to "_s
          << QString::number(afterPeer, 'f', 1) << u" MB)"_s << Qt::endl;
    return 0;
}

#include "NotmuchPeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace bench {

namespace {

// The Debian bindings live in the system interpreter's dist-packages, which
// another python3 first on PATH (a pyenv shim, a virtualenv) does not see.
QString systemPython()
{
    return QFile::exists(u"/usr/bin/python3"_s) ? u"/usr/bin/python3"_s
                                                : QStandardPaths::findExecutable(u"python3"_s);
}

// Per query, one warm-up run and then `runs` timed ones, each the query and
// the reading of its first page (the id, file and date of each message, as a
// list view would show it), or its count. "page" and "count" ask one
// read-only database again and again; "first" opens the database afresh for
// each ask and times the opening too; "written" keeps one writable database
// and, before each ask, indexes one new message file into it (untimed).
const char *const kTimingScript = R"PY(
import itertools, json, os, statistics, sys, time
import notmuch2

config, runs, page, mode, maildir = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
MODE = notmuch2.Database.MODE
db = notmuch2.Database(mode=MODE.READ_WRITE if mode == "written" else MODE.READ_ONLY, config=config)

def first_page(database, query):
    found = database.messages(query, sort=notmuch2.Database.SORT.NEWEST_FIRST,
                              omit_excluded=notmuch2.Database.EXCLUDE.FALSE)
    return len([(m.messageid, str(m.path), m.date) for m in itertools.islice(found, page)])

def count(database, query):
    return database.count_messages(query, omit_excluded=notmuch2.Database.EXCLUDE.FALSE)

written = 0
def write_one():
    global written
    written += 1
    path = os.path.join(maildir, "cur", "written-%d.bench:2,S" % written)
    with open(path, "w") as f:
        f.write("From: Courier <courier@example.net>\nTo: bench@example.org\n"
                "Subject: Delivery note %d\nDate: Mon, 01 Jan 2024 10:00:00 +0000\n"
                "Message-ID: <written-%d@bench.example>\n\nParcel %d is on its way.\n"
                % (written, written, written))
    db.add(path)

measure = count if mode == "count" else first_page
for query in sys.argv[6:]:
    hits = measure(db, query)
    times = []
    for _ in range(runs):
        if mode == "written":
            write_one()
        start = time.perf_counter()
        if mode == "first":
            with notmuch2.Database(mode=MODE.READ_ONLY, config=config) as fresh:
                measure(fresh, query)
        else:
            measure(db, query)
        times.append((time.perf_counter() - start) * 1000.0)
    times.sort()
    print(json.dumps({"query": query, "median": statistics.median(times), "fastest": times[0], "hits": hits,
                      "times": times}),
          flush=True)
db.close()
)PY";

QString headerText(const QString &text)
{
    // The generated texts are ASCII; keep any line break out of a header.
    QString flat = text;
    flat.replace(u'\n', u' ');
    return flat;
}

void runOrThrow(QProcess &process, const QString &program, const QStringList &arguments, int timeoutMs)
{
    process.start(program, arguments);
    if (!process.waitForStarted())
        throw std::runtime_error(("cannot start " + program).toStdString());
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        throw std::runtime_error((program + u" timed out"_s).toStdString());
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error((program + u" failed: "_s + QString::fromUtf8(process.readAllStandardError()))
                                     .toStdString());
}

} // namespace

NotmuchPeer::NotmuchPeer(QString folder) : m_folder(std::move(folder)) {}

bool NotmuchPeer::isAvailable()
{
    if (QStandardPaths::findExecutable(u"notmuch"_s).isEmpty() || systemPython().isEmpty())
        return false;
    QProcess probe;
    probe.start(systemPython(), {u"-c"_s, u"import notmuch2"_s});
    return probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

QString NotmuchPeer::headerQuery(const QString &text, Words words)
{
    const QStringList fields{u"subject"_s, u"Snippet"_s, u"from"_s};
    const QStringList split = text.split(u' ', Qt::SkipEmptyParts);
    const auto anyField = [&fields](const QString &term) {
        QStringList each;
        for (const QString &field : fields)
            each.append(field + u':' + term);
        return each.join(u" or "_s);
    };
    if (split.size() == 1)
        return anyField(split.first() + u'*');
    if (words == Words::phrase)
        return anyField(u'"' + split.join(u' ') + u'"');
    QStringList all;
    for (const QString &word : split)
        all.append(u'(' + anyField(word + u'*') + u')');
    return all.join(u" and "_s);
}

QString NotmuchPeer::configPath() const
{
    return m_folder + u"/notmuch-config"_s;
}

qint64 NotmuchPeer::build(const QList<PeerMessage> &messages)
{
    const QString mail = m_folder + u"/mail"_s;
    QDir(m_folder).removeRecursively();
    for (const QString &sub : {u"/cur"_s, u"/new"_s, u"/tmp"_s}) {
        if (!QDir().mkpath(mail + sub))
            throw std::runtime_error("cannot create the maildir");
    }
    const QLocale c = QLocale::c();
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const PeerMessage &m = messages[i];
        QFile file(mail + u"/cur/"_s + QString::number(i) + u".bench:2,S"_s);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the maildir");
        const QString text = u"From: "_s + headerText(m.fromName) + u" <"_s + m.fromAddress + u">\n"_s
            + u"To: "_s + m.to + u"\n"_s + u"Subject: "_s + headerText(m.subject) + u"\n"_s + u"Date: "_s
            + c.toString(m.date.toUTC(), u"ddd, dd MMM yyyy hh:mm:ss +0000"_s) + u"\n"_s + u"Message-ID: <"_s
            + m.messageID + u">\n"_s + u"X-Bench-Account: "_s + m.account + u"\nX-Bench-Folder: "_s + m.folder
            + u"\nX-Bench-State: "_s + m.state.join(u' ') + u"\nX-Bench-Snippet: "_s + headerText(m.snippet) + u"\n"_s
            + u"MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n"_s
            + m.body + u"\n"_s;
        file.write(text.toUtf8());
    }
    QFile config(configPath());
    if (!config.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the notmuch configuration");
    config.write((u"[database]\npath="_s + mail
                  + u"\n[user]\nname=Bench\nprimary_email=bench@example.org\n"
                    "[new]\ntags=\nignore=\n[search]\nexclude_tags=\n[maildir]\nsynchronize_flags=false\n"
                    "[index]\nheader.Account=X-Bench-Account\nheader.Folder=X-Bench-Folder\n"
                    "header.State=X-Bench-State\nheader.Snippet=X-Bench-Snippet\n"_s)
                     .toUtf8());
    config.close();

    QElapsedTimer timer;
    timer.start();
    QProcess notmuch;
    runOrThrow(notmuch, u"notmuch"_s, {u"--config="_s + configPath(), u"new"_s, u"--quiet"_s}, 60 * 60 * 1000);
    return timer.elapsed();
}

QList<PeerTiming> NotmuchPeer::time(const QStringList &queries, int pageSize, int runs) const
{
    return timeQueries(u"page"_s, queries, pageSize, runs);
}

QList<PeerTiming> NotmuchPeer::timeFirstAsks(const QStringList &queries, int pageSize, int runs) const
{
    return timeQueries(u"first"_s, queries, pageSize, runs);
}

QList<PeerTiming> NotmuchPeer::timeAfterWrites(const QStringList &queries, int pageSize, int runs) const
{
    return timeQueries(u"written"_s, queries, pageSize, runs);
}

QList<PeerTiming> NotmuchPeer::timeCounts(const QStringList &queries, int runs) const
{
    return timeQueries(u"count"_s, queries, 0, runs);
}

QList<PeerTiming> NotmuchPeer::timeQueries(const QString &mode, const QStringList &queries, int pageSize,
                                           int runs) const
{
    QProcess python;
    QStringList arguments{u"-c"_s,     QString::fromUtf8(kTimingScript), configPath(), QString::number(runs),
                          QString::number(pageSize), mode, m_folder + u"/mail"_s};
    arguments += queries;
    runOrThrow(python, systemPython(), arguments, 30 * 60 * 1000);
    QList<PeerTiming> timings;
    for (const QByteArray &line : python.readAllStandardOutput().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        QList<double> times;
        for (const QJsonValue &time : object.value(u"times"_s).toArray())
            times.append(time.toDouble());
        timings.append({object.value(u"query"_s).toString(), object.value(u"median"_s).toDouble(),
                        object.value(u"fastest"_s).toDouble(), object.value(u"hits"_s).toInt(), times});
    }
    return timings;
}

} // namespace bench

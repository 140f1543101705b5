/*
 * Writes messages out as a maildir, has the notmuch program index it, and times queries over that
 * index through the notmuch2 Python bindings. The shared state is a folder on disk holding the
 * mail, its database and the configuration, so build() has to succeed before time() or a
 * NotmuchSession can open anything. time() runs a whole batch of queries in one Python process,
 * while a session keeps a child alive and exchanges one line per question. Query durations are
 * taken inside Python, so starting the interpreter and passing the results back don't count
 * towards them. Failures of these steps surface as std::runtime_error.
 */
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
    // The fixed path is tried before PATH. The result is empty when neither finds an interpreter,
    // which isAvailable() relies on.
    return QFile::exists(u"/usr/bin/python3"_s) ? u"/usr/bin/python3"_s
                                                : QStandardPaths::findExecutable(u"python3"_s);
}

// Per query, one warm-up run and then `runs` timed ones, each the query and
// the reading of its first page (the id, file and date of each message, as a
// list view would show it), on one read-only database.
const char *const kTimingScript = R"PY(
import itertools, json, statistics, sys, time
import notmuch2

config, runs, page = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
db = notmuch2.Database(mode=notmuch2.Database.MODE.READ_ONLY, config=config)

def first_page(query):
    found = db.messages(query, sort=notmuch2.Database.SORT.NEWEST_FIRST,
                        omit_excluded=notmuch2.Database.EXCLUDE.FALSE)
    return len([(m.messageid, str(m.path), m.date) for m in itertools.islice(found, page)])

for query in sys.argv[4:]:
    hits = first_page(query)
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        first_page(query)
        times.append((time.perf_counter() - start) * 1000.0)
    times.sort()
    print(json.dumps({"query": query, "median": statistics.median(times), "fastest": times[0], "hits": hits,
                      "times": times}),
          flush=True)
db.close()
)PY";

// The session's child: one line in ("again", "first", "written" or "count",
// the page size and the query, tab-separated), one line out (the
// milliseconds and the hits). "again" and "count" ask the database the
// child keeps open (the one it writes through, once it has written);
// "first" opens a database afresh before the ask and closes it after, both
// untimed; "written" first indexes one new message file, dated now, into a
// database kept open for writing (untimed).
const char *const kSessionScript = R"PY(
import email.utils, itertools, json, os, sys, time
import notmuch2

config, maildir = sys.argv[1], sys.argv[2]
MODE = notmuch2.Database.MODE
kept = notmuch2.Database(mode=MODE.READ_ONLY, config=config)
writer = None
written = 0

def first_page(database, query, page):
    found = database.messages(query, sort=notmuch2.Database.SORT.NEWEST_FIRST,
                              omit_excluded=notmuch2.Database.EXCLUDE.FALSE)
    return len([(m.messageid, str(m.path), m.date) for m in itertools.islice(found, page)])

def count(database, query, page):
    return database.count_messages(query, omit_excluded=notmuch2.Database.EXCLUDE.FALSE)

def write_one():
    global kept, writer, written
    if writer is None:
        kept.close()
        writer = notmuch2.Database(mode=MODE.READ_WRITE, config=config)
        kept = writer
    written += 1
    path = os.path.join(maildir, "cur", "written-%d.bench:2,S" % written)
    with open(path, "w") as f:
        f.write("From: Courier <courier@example.net>\nTo: bench@example.org\n"
                "Subject: Delivery note %d\nDate: %s\n"
                "Message-ID: <written-%d@bench.example>\n\nParcel %d is on its way.\n"
                % (written, email.utils.formatdate(), written, written))
    writer.add(path)

for line in sys.stdin:
    kind, page, query = line.rstrip("\n").split("\t", 2)
    page = int(page)
    measure = count if kind == "count" else first_page
    if kind == "written":
        write_one()
    database = notmuch2.Database(mode=MODE.READ_ONLY, config=config) if kind == "first" else kept
    start = time.perf_counter()
    hits = measure(database, query, page)
    ms = (time.perf_counter() - start) * 1000.0
    if kind == "first":
        database.close()
    print(json.dumps({"ms": ms, "hits": hits}), flush=True)
kept.close()
)PY";

QString headerText(const QString &text)
{
    // The generated texts are ASCII; keep any line break out of a header.
    QString flat = text;
    // A newline inside a value would end its header early, and what follows would be read as
    // another header or as the start of the body.
    flat.replace(u'\n', u' ');
    return flat;
}

// Blocks until the program ends, and returns only after a normal exit with code 0; the caller can
// then read standard output from the same QProcess.
void runOrThrow(QProcess &process, const QString &program, const QStringList &arguments, int timeoutMs)
{
    process.start(program, arguments);
    if (!process.waitForStarted())
        throw std::runtime_error(("cannot start " + program).toStdString());
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Waits again after the kill so that the process has ended before the exception unwinds
        // and the caller's QProcess is destroyed.
        process.waitForFinished();
        throw std::runtime_error((program + u" timed out"_s).toStdString());
    }
    // A crash is tested separately because the exit code means nothing unless the exit was normal.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error((program + u" failed: "_s + QString::fromUtf8(process.readAllStandardError()))
                                     .toStdString());
}

} // namespace

NotmuchPeer::NotmuchPeer(QString folder) : m_folder(std::move(folder)) {}

// Needs both the command-line program, which build() runs, and an interpreter that can import the
// bindings. The import is tried with the same interpreter that later runs the scripts, since
// another python3 may see other packages.
bool NotmuchPeer::isAvailable()
{
    if (QStandardPaths::findExecutable(u"notmuch"_s).isEmpty() || systemPython().isEmpty())
        return false;
    QProcess probe;
    probe.start(systemPython(), {u"-c"_s, u"import notmuch2"_s});
    // False also covers an interpreter that doesn't start or takes longer than 30 seconds; the
    // exit status is read only once the probe has finished.
    return probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

QString NotmuchPeer::headerQuery(const QString &text, Words words)
{
    // Snippet is no built-in notmuch prefix: it exists through the header.Snippet line in the
    // configuration build() writes, so the two names must stay the same.
    const QStringList fields{u"subject"_s, u"Snippet"_s, u"from"_s};
    const QStringList split = text.split(u' ', Qt::SkipEmptyParts);
    const auto anyField = [&fields](const QString &term) {
        QStringList each;
        for (const QString &field : fields)
            each.append(field + u':' + term);
        return each.join(u" or "_s);
    };
    // One word is searched as a prefix whatever `words` says: "inv" gives subject:inv* or
    // Snippet:inv* or from:inv*.
    if (split.size() == 1)
        return anyField(split.first() + u'*');
    if (words == Words::phrase)
        return anyField(u'"' + split.join(u' ') + u'"');
    // Each word may match in a different field, but every word must match somewhere. "red car"
    // gives (subject:red* or Snippet:red* or from:red*) and (subject:car* or Snippet:car* or
    // from:car*). The parentheses keep each group of alternatives together under the "and".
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
    // Deletes the whole folder, including an earlier database, configuration and any messages a
    // session added, so each build indexes from nothing. The configuration must therefore be
    // written after this.
    QDir(m_folder).removeRecursively();
    for (const QString &sub : {u"/cur"_s, u"/new"_s, u"/tmp"_s}) {
        if (!QDir().mkpath(mail + sub))
            throw std::runtime_error("cannot create the maildir");
    }
    // Day and month names in a Date header are English whatever the user's locale, hence the C
    // locale; toUTC() makes the literal +0000 true.
    const QLocale c = QLocale::c();
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const PeerMessage &m = messages[i];
        // The index makes each file name unique: the first message becomes cur/0.bench:2,S.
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
    // The [index] section maps the X-Bench headers written above to query prefixes, so both lists
    // must change together. New mail gets no tags and no tags are excluded; with flag
    // synchronisation off, the S in the file names isn't turned into tag changes.
    config.write((u"[database]\npath="_s + mail
                  + u"\n[user]\nname=Bench\nprimary_email=bench@example.org\n"
                    "[new]\ntags=\nignore=\n[search]\nexclude_tags=\n[maildir]\nsynchronize_flags=false\n"
                    "[index]\nheader.Account=X-Bench-Account\nheader.Folder=X-Bench-Folder\n"
                    "header.State=X-Bench-State\nheader.Snippet=X-Bench-Snippet\n"_s)
                     .toUtf8());
    // Closing flushes the buffered text to disk before notmuch reads it.
    config.close();

    // Started after the files are written, so the returned milliseconds cover the notmuch run
    // alone.
    QElapsedTimer timer;
    timer.start();
    QProcess notmuch;
    runOrThrow(notmuch, u"notmuch"_s, {u"--config="_s + configPath(), u"new"_s, u"--quiet"_s}, 60 * 60 * 1000);
    return timer.elapsed();
}

QList<PeerTiming> NotmuchPeer::time(const QStringList &queries, int pageSize, int runs) const
{
    QProcess python;
    // The order is the script's sys.argv: configuration, runs, page size, then the queries. `runs`
    // must be at least 1, because the script's median of no timings raises an error, which ends up
    // as an exception here.
    QStringList arguments{u"-c"_s, QString::fromUtf8(kTimingScript), configPath(), QString::number(runs),
                          QString::number(pageSize)};
    arguments += queries;
    // The 30 minutes bound the whole batch, not each query.
    runOrThrow(python, systemPython(), arguments, 30 * 60 * 1000);
    QList<PeerTiming> timings;
    for (const QByteArray &line : python.readAllStandardOutput().split('\n')) {
        // The output ends in a newline, so the split leaves an empty last piece.
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        QList<double> times;
        for (const QJsonValue &time : object.value(u"times"_s).toArray())
            times.append(time.toDouble());
        // `times` arrives sorted, fastest first, not in the order the runs were made. `hits`
        // counts the rows of the first page, so it never exceeds pageSize.
        timings.append({object.value(u"query"_s).toString(), object.value(u"median"_s).toDouble(),
                        object.value(u"fastest"_s).toDouble(), object.value(u"hits"_s).toInt(), times});
    }
    return timings;
}

NotmuchSession::NotmuchSession(const NotmuchPeer &peer) : m_process(std::make_unique<QProcess>())
{
    m_process->start(systemPython(),
                     {u"-c"_s, QString::fromUtf8(kSessionScript), peer.configPath(), peer.m_folder + u"/mail"_s});
    // Confirms only that the interpreter launched; if the child then fails to open the database,
    // the first ask() reports it.
    if (!m_process->waitForStarted())
        throw std::runtime_error("cannot start the notmuch session");
}

NotmuchSession::~NotmuchSession()
{
    // End of input ends the child's read loop, after which it closes its database and exits; the
    // kill is for a child still running 30 seconds later.
    m_process->closeWriteChannel();
    if (!m_process->waitForFinished(30000))
        m_process->kill();
    m_process->waitForFinished();
}

NotmuchSession::Answer NotmuchSession::ask(Ask kind, const QString &query, int pageSize)
{
    // Indexed by the value of `kind`, so the order must follow the enumerators of Ask, and the
    // words must be those the script compares against.
    static const char *const names[] = {"again", "first", "written", "count"};
    QString flat = query;
    // A newline would split one question into two requests and put later answers out of step. Tabs
    // may stay: the child splits at the first two only, so the rest of the line is the query.
    flat.replace(u'\n', u' ');
    m_process->write(QByteArray(names[int(kind)]) + '\t' + QByteArray::number(pageSize) + '\t' + flat.toUtf8()
                     + '\n');
    // Output can arrive in pieces, so this waits for a full line. The ten minutes apply to each
    // wait for more data, not to the whole answer.
    while (!m_process->canReadLine()) {
        if (m_process->state() != QProcess::Running || !m_process->waitForReadyRead(10 * 60 * 1000))
            throw std::runtime_error(("the notmuch session failed: " + m_process->readAllStandardError())
                                         .toStdString());
    }
    const QJsonObject object = QJsonDocument::fromJson(m_process->readLine()).object();
    // For "count" the hits are all matching messages; for the other kinds they are the rows read,
    // at most pageSize.
    return {object.value(u"ms"_s).toDouble(), object.value(u"hits"_s).toInt()};
}

} // namespace bench

#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QProcess;

// notmuch, the peer the full-text search is measured against: the benchmark's
// mailbox written as a maildir, indexed by `notmuch new`, and queried through
// its Python bindings (python3-notmuch2) in a child process that times only
// the asks themselves, the way the benchmark times ours: all the runs of a
// query at once (time()), or one ask at a time, in turns with ours
// (NotmuchSession).
namespace bench {

struct PeerMessage {
    QString messageID; // without angle brackets
    QString fromName;
    QString fromAddress;
    QString to;
    QString subject;
    QString body;
    QDateTime date;
    // Where the message is and what state it is in, as words of one header
    // each, which notmuch indexes under the prefixes Account:, Folder: and
    // State:, so that a mailbox view is a notmuch query of the same meaning.
    QString account;
    QString folder;
    QStringList state;
    // The start of the body as the message list's preview holds it, indexed
    // under Snippet: so a query can keep to what the quick search reads.
    QString snippet;
};

struct PeerTiming {
    QString query;
    double medianMs = 0;
    double fastestMs = 0;
    int hits = 0; // messages in its first page
    QList<double> times; // every timed ask, in milliseconds
};

class NotmuchPeer {
public:
    // `folder` holds the maildir, the index and the configuration file.
    explicit NotmuchPeer(QString folder);

    // Whether `notmuch` and the Python bindings are installed.
    static bool isAvailable();

    // A query that keeps to the subject, the preview and the sender, what
    // our quick searches read rather than the whole message. As a phrase:
    // the words one after another in one of them, a single word as a prefix
    // (Xapian takes no wildcard inside a phrase, so a phrase's last word
    // counts whole only). Otherwise every word as a prefix, each in any of
    // the three.
    enum class Words { phrase, everyAsPrefix };
    static QString headerQuery(const QString &text, Words words);

    // Writes every message as one maildir file and indexes them; throws
    // std::runtime_error with notmuch's own output when indexing fails.
    // Returns the milliseconds `notmuch new` took.
    qint64 build(const QList<PeerMessage> &messages);

    // Times the first `pageSize` messages of each query, newest first as
    // notmuch lists them, `runs` times after one warm-up, all in one process.
    QList<PeerTiming> time(const QStringList &queries, int pageSize, int runs) const;

private:
    QString configPath() const;
    friend class NotmuchSession;

    QString m_folder;
};

// One process of notmuch's Python bindings that answers one ask at a time,
// so that a benchmark can take turns with it ask by ask. Each answer is the
// time of the ask and the reading of its answer on the child's own clock,
// what comes before it untimed.
class NotmuchSession {
public:
    explicit NotmuchSession(const NotmuchPeer &peer);
    ~NotmuchSession();
    NotmuchSession(const NotmuchSession &) = delete;
    NotmuchSession &operator=(const NotmuchSession &) = delete;

    enum class Ask {
        again,   // on the database the session keeps open
        first,   // on a database opened afresh for it
        written, // right after one new message file was indexed, through a database kept open for writing
        count,   // the count of the query's messages, on the database kept open
    };
    struct Answer {
        double ms = 0;
        int hits = 0; // messages in its first page, or the count
    };
    // The first `pageSize` messages of `query`, newest first (the id, file
    // and date of each), or its count. Throws std::runtime_error when the
    // child fails.
    Answer ask(Ask kind, const QString &query, int pageSize = 0);

private:
    std::unique_ptr<QProcess> m_process;
};

} // namespace bench

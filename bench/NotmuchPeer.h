#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// notmuch, the peer the full-text search is measured against: the benchmark's
// mailbox written as a maildir, indexed by `notmuch new`, and queried through
// its Python bindings (python3-notmuch2) in one child process that times only
// the queries themselves, after a warm-up, the way the benchmark times ours.
namespace bench {

struct PeerMessage {
    QString messageID; // without angle brackets
    QString fromName;
    QString fromAddress;
    QString to;
    QString subject;
    QString body;
    QDateTime date;
};

struct PeerTiming {
    QString query;
    double medianMs = 0;
    double fastestMs = 0;
    int hits = 0; // messages in its first page
};

class NotmuchPeer {
public:
    // `folder` holds the maildir, the index and the configuration file.
    explicit NotmuchPeer(QString folder);

    // Whether `notmuch` and the Python bindings are installed.
    static bool isAvailable();

    // Writes every message as one maildir file and indexes them; throws
    // std::runtime_error with notmuch's own output when indexing fails.
    // Returns the milliseconds `notmuch new` took.
    qint64 build(const QList<PeerMessage> &messages);

    // Times the first `pageSize` messages of each query, newest first as
    // notmuch lists them, `runs` times after one warm-up, all in one process.
    QList<PeerTiming> time(const QStringList &queries, int pageSize, int runs) const;

private:
    QString configPath() const;

    QString m_folder;
};

} // namespace bench

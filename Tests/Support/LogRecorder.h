#pragma once

#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

namespace orvane::test {

// Records the messages of the product's logging categories while it lives,
// every level switched on, so a test can check what was logged and at which
// level. One at a time.
class LogRecorder {
public:
    struct Entry {
        QtMsgType type;
        QString category;
        QString message;
    };

    LogRecorder();
    ~LogRecorder();
    LogRecorder(const LogRecorder &) = delete;
    LogRecorder &operator=(const LogRecorder &) = delete;

    QList<Entry> entries() const;
    // The messages whose text contains `text`, at `type` when given.
    QStringList matching(const QString &text) const;
    int count(const QString &text) const { return int(matching(text).size()); }
    int count(const QString &text, QtMsgType type) const;
    bool contains(const QString &text) const { return count(text) > 0; }
    // The messages of one category ("com.orvane.app.<Category>") that contain `text`.
    int countIn(const QString &category, const QString &text) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    QtMessageHandler m_previous = nullptr;
};

} // namespace orvane::test

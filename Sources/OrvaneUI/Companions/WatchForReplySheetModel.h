#pragma once

#include <QDateTime>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace orvane::ui {

// The deadline the watch-for-reply sheet edits: three days from the moment
// the sheet is built, a preset counted from the moment of its click, or a
// moment picked. Only "Watch" hands it out, once per press; the sheet stores
// nothing itself. "Now" is always the caller's clock, never the system's.
class WatchForReplySheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QDateTime deadline READ deadline WRITE setDeadline NOTIFY deadlineChanged)

public:
    static constexpr qint64 oneDay = 86400;
    static constexpr qint64 threeDays = 259200;
    static constexpr qint64 oneWeek = 604800;

    using QObject::QObject;

    QDateTime deadline() const { return m_deadline; }
    void setDeadline(const QDateTime &deadline);

    // The sheet is built at `now`.
    Q_INVOKABLE void begin(const QDateTime &now) { setDeadline(now.addSecs(threeDays)); }
    // A preset button: `seconds` after the click at `now`.
    Q_INVOKABLE void applyPreset(qint64 seconds, const QDateTime &now) { setDeadline(now.addSecs(seconds)); }
    // "Watch": the deadline as it stands, with no further check.
    Q_INVOKABLE void confirm() { emit confirmed(m_deadline); }

Q_SIGNALS:
    void deadlineChanged();
    void confirmed(const QDateTime &deadline);

private:
    QDateTime m_deadline;
};

} // namespace orvane::ui

#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

class QQuickItem;
class QWindow;

namespace orvane {

// Where the views send a short text for the screen reader to speak.
class AnnouncementSink {
public:
    virtual ~AnnouncementSink() = default;
    virtual void announce(const QString &text) = 0;
};

// Keeps every text it is given; the tests' ear.
class RecordingAnnouncementSink final : public AnnouncementSink {
public:
    void announce(const QString &text) override { m_texts.append(text); }
    const QStringList &texts() const { return m_texts; }
    void clear() { m_texts.clear(); }

private:
    QStringList m_texts;
};

// Qt 6.4 has no announcement request, so the text goes on a hidden alert
// item of the window and an Alert event is raised for it: screen readers
// speak an alert's name. The window is the active one, else the first
// top-level window; with no window at all the text is dropped.
class AccessibilityAnnouncer final : public AnnouncementSink {
public:
    void announce(const QString &text) override;

    // The window an announcement goes to, from the active window and the
    // application's top-level windows.
    static QWindow *announcementWindow(QWindow *active, const QList<QWindow *> &windows);

private:
    QQuickItem *alertItem(QWindow *window);

    QPointer<QQuickItem> m_item;
};

} // namespace orvane

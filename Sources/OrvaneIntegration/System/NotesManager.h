#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace orvane {

class EventStore;

// The notes applications a note can go to; "apple_notes" stands for the
// desktop's own memo lists.
enum class ExternalNotesApp { appleNotes, notion, obsidian, bear, craftDocs };

namespace externalnotesapp {
QList<ExternalNotesApp> allCases();
// "apple_notes", "notion", "obsidian", "bear", "craft".
QString rawValue(ExternalNotesApp app);
// Exactly one of the raw values, letter case included.
std::optional<ExternalNotesApp> fromRawValue(const QString &text);
QString displayName(ExternalNotesApp app);
// The desktop entries that stand for the app, first found wins; empty
// where Linux has no such application.
QStringList desktopIDs(ExternalNotesApp app);
} // namespace externalnotesapp

// The memo list refused the note; the text is the store's own.
class NotesError : public OrvaneError {
public:
    static NotesError scriptFailed(QString text) { return NotesError(std::move(text)); }
    QString text() const { return m_text; }
    QString description() const override { return QStringLiteral("Could not save the note: ") + m_text; }

private:
    explicit NotesError(QString text) : m_text(std::move(text)) {}
    QString m_text;
};

// Saves notes: into the desktop's memo lists (the installed EventStore), or
// to Bear and Obsidian through their links; other apps are only brought up.
// Main thread; the store's blocking calls run on the pool.
class NotesManager {
public:
    NotesManager();
    NotesManager(const NotesManager &) = delete;
    NotesManager &operator=(const NotesManager &) = delete;

    // Files the note in the memo list named `folderName` (ignoring case),
    // made when missing. Throws NotesError with the store's message.
    orvane::Task<> saveToAppleNotes(QString title, QString body, std::optional<QString> folderName = std::nullopt);
    // The message as a note: the subject (or "Untitled Email") as title,
    // the sender, the date and the text as body.
    orvane::Task<> saveEmailToNotes(QString subject, QString from, QDateTime date, QString bodyText,
                                    ExternalNotesApp app = ExternalNotesApp::appleNotes);
    void openInExternalApp(ExternalNotesApp app);
    QList<ExternalNotesApp> installedExternalApps() const;

    // The hand-off links, values encoded as RFC 3986's unreserved set.
    static QString bearLink(const QString &title, const QString &body);
    static QString obsidianLink(const QString &title, const QString &body);
    static QString emailBody(const QString &from, const QDateTime &date, const QString &bodyText);

private:
    // The store the platform installed.
    static std::shared_ptr<EventStore> store();
};

} // namespace orvane

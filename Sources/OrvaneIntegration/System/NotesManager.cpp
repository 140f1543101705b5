/*
 * Delivers a note, or a mail message turned into one, to a chosen notes application. Mail is first
 * formatted into a title and body, then the path splits by application: the desktop store is
 * written on the pool and awaited, Obsidian and Bear get a link that carries the text, and Notion
 * and Craft are only brought up. The store path turns a failure into NotesError, while the link
 * and launch paths discard the result of the hand-off. The store is fetched anew for each use, so
 * nothing here may assume that two calls meet the same one.
 */
#include "OrvaneIntegration/System/NotesManager.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Desktop/InstalledApplications.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/PersonalData/EventStore.h"

#include <QLocale>
#include <QUrl>

namespace orvane {

ORVANE_LOG_CATEGORY(lcNotes, "Notes")

namespace externalnotesapp {

QList<ExternalNotesApp> allCases()
{
    return {ExternalNotesApp::appleNotes, ExternalNotesApp::notion, ExternalNotesApp::obsidian, ExternalNotesApp::bear,
            ExternalNotesApp::craftDocs};
}

// The switch has no default, so a compiler can warn when a new enumerator lacks a case. Without
// its own case a new app would fall through to "craft", and fromRawValue() would then read it back
// as craftDocs.
QString rawValue(ExternalNotesApp app)
{
    switch (app) {
    case ExternalNotesApp::appleNotes:
        return QStringLiteral("apple_notes");
    case ExternalNotesApp::notion:
        return QStringLiteral("notion");
    case ExternalNotesApp::obsidian:
        return QStringLiteral("obsidian");
    case ExternalNotesApp::bear:
        return QStringLiteral("bear");
    case ExternalNotesApp::craftDocs:
        break;
    }
    return QStringLiteral("craft");
}

// Searches allCases() through rawValue(), so there is no second table to keep in step. An app left
// out of allCases() is never recognised, and "Notion" with a capital gives nothing.
std::optional<ExternalNotesApp> fromRawValue(const QString &text)
{
    for (ExternalNotesApp app : allCases()) {
        if (rawValue(app) == text)
            return app;
    }
    return std::nullopt;
}

QString displayName(ExternalNotesApp app)
{
    switch (app) {
    case ExternalNotesApp::appleNotes:
        return QStringLiteral("System Notes");
    case ExternalNotesApp::notion:
        return QStringLiteral("Notion");
    case ExternalNotesApp::obsidian:
        return QStringLiteral("Obsidian");
    case ExternalNotesApp::bear:
        return QStringLiteral("Bear");
    case ExternalNotesApp::craftDocs:
        break;
    }
    return QStringLiteral("Craft");
}

QStringList desktopIDs(ExternalNotesApp app)
{
    // Notion, Bear and Craft publish no Linux application.
    if (app == ExternalNotesApp::obsidian)
        return {QStringLiteral("obsidian.desktop"), QStringLiteral("md.obsidian.Obsidian.desktop")};
    return {};
}

} // namespace externalnotesapp

namespace {

// An unparsable link is dropped without a log line. The scheme is handed over as the only one
// allowed, so each caller must name the one its link was built with.
void openLink(const QString &link, const QString &scheme)
{
    const QUrl url(link);
    if (!url.isValid())
        return;
    (void)LinkHandler::openSafe(url, {scheme});
}

} // namespace

NotesManager::NotesManager() = default;

std::shared_ptr<EventStore> NotesManager::store()
{
    // Read on every call: the platform installs its store at start-up, and
    // a test may install another while a manager is alive.
    return EventStore::shared();
}

orvane::Task<> NotesManager::saveToAppleNotes(QString title, QString body, std::optional<QString> folderName)
{
    // Only an absent folder name is replaced by the application's name; an empty string is passed
    // on as it is.
    const QString folder = folderName.value_or(AppConstants::appName());
    try {
        // The job holds its own reference to the store and copies of the strings, so it needs
        // nothing of the manager while it runs on the pool.
        co_await runOnPool([source = store(), folder, title, body] { source->saveNote(folder, title, body); });
    } catch (...) {
        // Whatever type the store threw, callers see NotesError, with the original description as
        // its text.
        throw NotesError::scriptFailed(errorDescription(std::current_exception()));
    }
    qCInfo(lcNotes, "Saved note to Apple Notes: %s", qUtf8Printable(privateValue(title)));
}

QString NotesManager::emailBody(const QString &from, const QDateTime &date, const QString &bodyText)
{
    // The date is written in the reader's zone and locale, so one message can give different text
    // on two machines: 23:30 UTC becomes 01:30 of the next day at UTC+2.
    const QString when = QLocale().toString(date.toLocalTime(), QLocale::LongFormat);
    return QStringLiteral("From: ") + from + QStringLiteral("\nDate: ") + when + QStringLiteral("\n\n") + bodyText;
}

orvane::Task<> NotesManager::saveEmailToNotes(QString subject, QString from, QDateTime date, QString bodyText,
                                              ExternalNotesApp app)
{
    // Only a truly empty subject is replaced; one made of spaces stays as the title.
    const QString title = subject.isEmpty() ? QStringLiteral("Untitled Email") : subject;
    const QString body = emailBody(from, date, bodyText);
    switch (app) {
    case ExternalNotesApp::appleNotes:
        co_await saveToAppleNotes(title, body);
        break;
    case ExternalNotesApp::obsidian:
        openLink(obsidianLink(title, body), QStringLiteral("obsidian"));
        break;
    case ExternalNotesApp::bear:
        openLink(bearLink(title, body), QStringLiteral("bear"));
        break;
    case ExternalNotesApp::notion:
    case ExternalNotesApp::craftDocs:
        openInExternalApp(app);
        break;
    }
}

QString NotesManager::bearLink(const QString &title, const QString &body)
{
    // Both values must be encoded, or an "&" in them would start a new parameter: "Q&A" travels as
    // "Q%26A".
    return QStringLiteral("bear://x-callback-url/create?title=") + LinkHandler::encodedQueryValue(title)
           + QStringLiteral("&text=") + LinkHandler::encodedQueryValue(body);
}

QString NotesManager::obsidianLink(const QString &title, const QString &body)
{
    return QStringLiteral("obsidian://new?name=") + LinkHandler::encodedQueryValue(title)
           + QStringLiteral("&content=") + LinkHandler::encodedQueryValue(body);
}

void NotesManager::openInExternalApp(ExternalNotesApp app)
{
    const std::optional<QString> id = InstalledApplications::shared()->firstInstalled(externalnotesapp::desktopIDs(app));
    // A missing application is only logged; the caller gets no sign of it.
    if (!id) {
        qCCritical(lcNotes, "%s not installed", qUtf8Printable(externalnotesapp::displayName(app)));
        return;
    }
    (void)InstalledApplications::shared()->openURLs(*id, {});
}

QList<ExternalNotesApp> NotesManager::installedExternalApps() const
{
    QList<ExternalNotesApp> installed;
    for (ExternalNotesApp app : externalnotesapp::allCases()) {
        // The desktop's own notes have no desktop entry in desktopIDs(), so their presence is
        // judged by whether the store is available.
        const bool present = app == ExternalNotesApp::appleNotes
                                 ? store()->isAvailable()
                                 : InstalledApplications::shared()->firstInstalled(externalnotesapp::desktopIDs(app))
                                       .has_value();
        if (present)
            installed.append(app);
    }
    return installed;
}

} // namespace orvane

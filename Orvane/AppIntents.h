#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneData/Store/DatabaseManager.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RelativeDateTimeFormatter;
U_NAMESPACE_END

namespace orvane {

// The two questions the program answers from the command line, in the calling
// process: no window, no instance lock, the store opened as the agent opens
// it. Each answer is one text, printed once.
//
// A store that cannot be opened or read is a failure, never an answer: "no
// unread mail" or "nothing found" would be a wrong answer the user trusts.

// Thrown when the store cannot be opened or read; what() is the sentence
// for the user.
class MailboxUnreadableError : public std::exception {
public:
    static QString sentence() { return QStringLiteral("Could not read your mailbox."); }
    const char *what() const noexcept override { return "Could not read your mailbox."; }
};

// Relative times ("2 hr. ago") in the short style of the user's locale.
class RelativeTimeFormatter {
public:
    RelativeTimeFormatter();
    ~RelativeTimeFormatter();
    RelativeTimeFormatter(const RelativeTimeFormatter &) = delete;
    RelativeTimeFormatter &operator=(const RelativeTimeFormatter &) = delete;

    // `date` as seen from `now`, in the largest unit that fits.
    QString format(const QDateTime &date, const QDateTime &now) const;

private:
    std::unique_ptr<icu::RelativeDateTimeFormatter> m_formatter;
};

class ReadUnreadEmailIntent {
public:
    static QString title() { return QStringLiteral("Read Unread Email Count"); }
    static QString answer(qint64 unreadCount);
    // Opens `database` (never made here) and reads it; throws
    // MailboxUnreadableError.
    static orvane::Task<QString> perform(DatabaseManager &database);
};

class SearchEmailIntent {
public:
    static QString title() { return QStringLiteral("Search Email"); }
    static QString queryTitle() { return QStringLiteral("Search Query"); }
    static constexpr int resultLimit = 5;

    // Blank after trimming: the request for a query.
    static bool isBlank(const QString &query);
    static QString answer(const QString &query, const QList<DatabaseManager::MessageSummary> &rows,
                          const RelativeTimeFormatter &formatter);
    // Opens `database` (never made here) and reads it; throws
    // MailboxUnreadableError.
    static orvane::Task<QString> perform(DatabaseManager &database, QString query);
};

// What the program offers to a shortcuts provider: both intents with their
// short titles, icons and phrases. "${applicationName}" and "${query}" stand
// for the application's name and the search parameter.
struct AppShortcut {
    QString intentTitle;
    QString shortTitle;
    QString systemImageName;
    QStringList phrases;
};

class OrvaneShortcuts {
public:
    static QList<AppShortcut> appShortcuts();
};

namespace CommandLineIntents {

// The help text: usage, the launch options and both intents' titles and
// phrases.
QString helpText();

// Runs the intent that `arguments` (after the program name) name, printing
// its answer, and gives the exit status; none when they name no intent. Must
// be called with no application object yet: it makes its own, headless.
std::optional<int> run(int argc, char *argv[]);

} // namespace CommandLineIntents

} // namespace orvane

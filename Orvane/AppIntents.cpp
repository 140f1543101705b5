#include "Orvane/AppIntents.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneData/Database/DatabaseFiles.h"
#include "Platform/Secrets/PlatformSecretStore.h"

#include <QCoreApplication>
#include <QTimer>

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvane {

ORVANE_LOG_CATEGORY(lcAppIntents, "AppIntents")

RelativeTimeFormatter::RelativeTimeFormatter()
{
    UErrorCode status = U_ZERO_ERROR;
    m_formatter = std::make_unique<icu::RelativeDateTimeFormatter>(icu::Locale::getDefault(), nullptr,
                                                                    UDAT_STYLE_SHORT, UDISPCTX_CAPITALIZATION_NONE,
                                                                    status);
    if (U_FAILURE(status)) {
        qCWarning(lcAppIntents, "No relative time formatter for this locale: %s", u_errorName(status));
        m_formatter.reset();
    }
}

RelativeTimeFormatter::~RelativeTimeFormatter() = default;

QString RelativeTimeFormatter::format(const QDateTime &date, const QDateTime &now) const
{
    const double seconds = double(now.secsTo(date));
    const double magnitude = std::fabs(seconds);
    struct Step {
        double limit;
        double size;
        URelativeDateTimeUnit unit;
        const char *symbol;
    };
    static constexpr double day = 86400;
    static constexpr Step steps[] = {
        {60, 1, UDAT_REL_UNIT_SECOND, "s"},         {3600, 60, UDAT_REL_UNIT_MINUTE, "min"},
        {day, 3600, UDAT_REL_UNIT_HOUR, "h"},       {7 * day, day, UDAT_REL_UNIT_DAY, "d"},
        {30 * day, 7 * day, UDAT_REL_UNIT_WEEK, "w"}, {365 * day, 30 * day, UDAT_REL_UNIT_MONTH, "mo"},
        {INFINITY, 365 * day, UDAT_REL_UNIT_YEAR, "y"},
    };
    const Step *step = steps;
    while (magnitude >= step->limit)
        ++step;
    const double amount = std::trunc(seconds / step->size);
    if (m_formatter) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString text;
        m_formatter->formatNumeric(amount, step->unit, text, status);
        if (U_SUCCESS(status))
            return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
    }
    // Any short form serves where the locale has none.
    const QString count = QString::number(qint64(std::fabs(amount))) + QLatin1Char(' ') + QLatin1String(step->symbol);
    return amount < 0 ? count + QStringLiteral(" ago") : QStringLiteral("in ") + count;
}

namespace {

// Opens the store as the background agent does. A store that does not exist
// yet is not opened: making one, and its key, is no business of a question.
orvane::Task<> openStore(DatabaseManager &database)
{
    if (!DatabaseFiles::exists(database.databasePath()))
        throw FileSystemError(database.databasePath(), QStringLiteral("There is no mailbox yet"));
    // The key's read is a security event like any other.
    try {
        SecurityAuditLog::shared().initialize();
    } catch (const FileSystemError &error) {
        qCWarning(lcAppIntents, "Security audit log not opened: %s", qUtf8Printable(error.loggableDescription()));
    }
    co_await database.initialize();
}

// Runs `read` on the open store; any failure becomes the one sentence, the
// cause going to the log.
template<typename Read>
auto readStore(DatabaseManager &database, Read read) -> decltype(read())
{
    try {
        co_await openStore(database);
        co_return co_await read();
    } catch (...) {
        qCCritical(lcAppIntents, "Could not read the mailbox: %s",
                   qUtf8Printable(errorDescription(std::current_exception())));
    }
    throw MailboxUnreadableError();
}

QString phrase(const char *text)
{
    return QString::fromUtf8(text);
}

// A sender writes the subject and the name, and the answer goes to a
// terminal: no control character of theirs reaches it, so none can start an
// escape sequence or a line that reads as another result.
QString printable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() != QChar::Other_Control)
            out.append(c);
        else if (c.isSpace())
            out.append(QLatin1Char(' '));
    }
    return out;
}

} // namespace

QString ReadUnreadEmailIntent::answer(qint64 unreadCount)
{
    if (unreadCount == 0)
        return QStringLiteral("You have no unread emails.");
    if (unreadCount == 1)
        return QStringLiteral("You have 1 unread email.");
    return QStringLiteral("You have %1 unread emails.").arg(unreadCount);
}

orvane::Task<QString> ReadUnreadEmailIntent::perform(DatabaseManager &database)
{
    const qint64 count = co_await readStore(database, [&database]() { return database.countUnreadMessages(); });
    co_return answer(count);
}

bool SearchEmailIntent::isBlank(const QString &query)
{
    return query.trimmed().isEmpty();
}

QString SearchEmailIntent::answer(const QString &query, const QList<DatabaseManager::MessageSummary> &rows,
                                  const RelativeTimeFormatter &formatter)
{
    if (isBlank(query))
        return QStringLiteral("Please provide a search query.");
    if (rows.isEmpty())
        return QStringLiteral("No emails found matching \"%1\".").arg(query);
    QStringList lines{QStringLiteral("Found %1 email(s) matching \"%2\":").arg(rows.size()).arg(query)};
    int number = 0;
    for (const DatabaseManager::MessageSummary &row : rows) {
        lines.append(QStringLiteral("%1. %2 \u2014 from %3 (%4)")
                         .arg(QString::number(++number), printable(row.subject), printable(row.from),
                              formatter.format(row.date, QDateTime::currentDateTimeUtc())));
    }
    return lines.join(QLatin1Char('\n'));
}

orvane::Task<QString> SearchEmailIntent::perform(DatabaseManager &database, QString query)
{
    if (isBlank(query))
        co_return answer(query, {}, RelativeTimeFormatter());
    const QList<DatabaseManager::MessageSummary> rows =
        co_await readStore(database, [&database, query]() { return database.findMessages(query, resultLimit); });
    co_return answer(query, rows, RelativeTimeFormatter());
}

QList<AppShortcut> OrvaneShortcuts::appShortcuts()
{
    return {
        {ReadUnreadEmailIntent::title(), QStringLiteral("Unread Count"), QStringLiteral("envelope.badge"),
         {phrase("Read unread email in ${applicationName}"), phrase("How many unread emails in ${applicationName}"),
          phrase("Check unread count in ${applicationName}"), phrase("Unread emails in ${applicationName}")}},
        {SearchEmailIntent::title(), QStringLiteral("Search Email"), QStringLiteral("magnifyingglass"),
         {phrase("Search email for ${query} in ${applicationName}"),
          phrase("Find emails about ${query} in ${applicationName}"),
          phrase("Look for ${query} in ${applicationName}")}},
    };
}

namespace CommandLineIntents {

QString helpText()
{
    const QString name = AppConstants::appName();
    QString text = QStringLiteral("Usage: %1 [URL...] [--new-message] [--get-all-mail]\n"
                                  "       %1 unread-count\n"
                                  "       %1 search <query>\n"
                                  "\n"
                                  "URLs (mailto:, orvane:) and the two options go to the running %1, which is\n"
                                  "started when none runs.\n"
                                  "  --new-message   open a new message\n"
                                  "  --get-all-mail  check every account for new mail\n"
                                  "  -v, --version   print the version\n"
                                  "  -h, --help      print this help\n"
                                  "\n"
                                  "Intents (answered without a window):\n")
                       .arg(name);
    const QStringList verbs{QStringLiteral("unread-count"), QStringLiteral("search <query>")};
    const QList<AppShortcut> shortcuts = OrvaneShortcuts::appShortcuts();
    for (qsizetype i = 0; i < shortcuts.size(); ++i) {
        const AppShortcut &shortcut = shortcuts.at(i);
        text += QStringLiteral("  %1  %2 (%3)\n").arg(verbs.value(i).leftJustified(14), shortcut.intentTitle,
                                                      shortcut.shortTitle);
        if (i == 1)
            text += QStringLiteral("      parameter: %1\n").arg(SearchEmailIntent::queryTitle());
        for (QString spoken : shortcut.phrases) {
            spoken.replace(QStringLiteral("${applicationName}"), name);
            spoken.replace(QStringLiteral("${query}"), QStringLiteral("<query>"));
            text += QStringLiteral("      \"%1\"\n").arg(spoken);
        }
    }
    return text;
}

std::optional<int> run(int argc, char *argv[])
{
    if (argc < 2)
        return std::nullopt;
    const bool unreadCount = std::strcmp(argv[1], "unread-count") == 0;
    const bool search = std::strcmp(argv[1], "search") == 0;
    if (!unreadCount && !search)
        return std::nullopt;
    if (unreadCount && argc > 2) {
        std::fprintf(stderr, "unread-count takes no arguments\n");
        return 2;
    }

    // Headless: an answer needs no display.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(AppConstants::appName());
    AppPaths::tightenDataFolderModes();
    platform::installPlatformSecretStore();

    QStringList words;
    for (int i = 2; i < argc; ++i)
        words.append(QString::fromLocal8Bit(argv[i]));
    const QString query = words.join(QLatin1Char(' '));

    int status = 1;
    std::optional<orvane::Task<>> running;
    QTimer::singleShot(0, &app, [&]() {
        // The command line's one store: the intents are handed it.
        running.emplace([](DatabaseManager &database, bool unread, QString query, int *status) -> orvane::Task<> {
            QString text;
            try {
                if (unread)
                    text = co_await ReadUnreadEmailIntent::perform(database);
                else
                    text = co_await SearchEmailIntent::perform(database, query);
                *status = 0;
            } catch (const MailboxUnreadableError &) {
                *status = 1;
            }
            // Closed first, so its log line comes before the answer.
            DatabaseManager::closeShared();
            if (*status == 0) {
                std::fputs(text.toUtf8().constData(), stdout);
                std::fputc('\n', stdout);
            } else {
                std::fprintf(stderr, "%s\n", qUtf8Printable(MailboxUnreadableError::sentence()));
            }
            QCoreApplication::exit(*status);
        }(DatabaseManager::shared(), unreadCount, query, &status));
    });
    app.exec();
    std::fflush(stdout);
    return status;
}

} // namespace CommandLineIntents

} // namespace orvane

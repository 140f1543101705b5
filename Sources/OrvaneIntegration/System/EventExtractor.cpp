/*
 * Searches a message's subject and body for a date and time stamp and turns the first match into
 * an event candidate, using only a local pattern. The asynchronous entry point wraps the
 * synchronous search and logs the outcome. A candidate carries its day and times as text, which is
 * parsed into a QDateTime only when its start or end is asked for, so an impossible stamp can
 * still yield a candidate.
 */
#include "OrvaneIntegration/System/EventExtractor.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Text/IcuRegex.h"

#include <QLocale>
#include <QRegularExpression>

namespace orvane {

ORVANE_LOG_CATEGORY(lcEventExtractor, "EventExtractor")

namespace {

// Parses in the C locale, so the user's language settings have no effect. Out-of-range values give
// nothing: "2024-02-30" with "10:00" is no real day.
std::optional<QDateTime> parseDateTime(const QString &date, const QString &time)
{
    const QDateTime parsed =
        QLocale::c().toDateTime(date + u' ' + time, QStringLiteral("yyyy-MM-dd HH:mm"));
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

} // namespace

std::optional<QDateTime> ExtractedEvent::startDate() const
{
    return parseDateTime(date, startTime);
}

std::optional<QDateTime> ExtractedEvent::endDate() const
{
    return parseDateTime(date, endTime);
}

const QString &EventExtractor::extractionPrompt()
{
    static const QString prompt = QStringLiteral(
        "Extract calendar event from this email. Return JSON only:\n"
        "{\n"
        "  \"event_title\": \"concise title\",\n"
        "  \"date\": \"YYYY-MM-DD\",\n"
        "  \"start_time\": \"HH:MM\",\n"
        "  \"end_time\": \"HH:MM\",\n"
        "  \"location\": \"if mentioned\",\n"
        "  \"description\": \"key details\",\n"
        "  \"links\": [\"relevant URLs\"],\n"
        "  \"is_event\": true\n"
        "}\n"
        "If no event is detectable, return {\"is_event\": false}.");
    return prompt;
}

std::optional<ExtractedEvent> EventExtractor::tryLocalExtraction(const QString &subject, const QString &body)
{
    static const std::unique_ptr<icu::RegexPattern> stamp =
        IcuRegex::compile(QStringLiteral("(\\d{4})-(\\d{2})-(\\d{2})T?(\\d{2}):(\\d{2})"));
    // The space keeps digits at the end of the subject from joining digits at the start of the
    // body into a false stamp.
    const icu::UnicodeString text = IcuRegex::toICU(subject + u' ' + body);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(stamp->matcher(text, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status))
        return std::nullopt;
    const QString matched = IcuRegex::fromICU(matcher->group(status));
    if (U_FAILURE(status))
        return std::nullopt;
    // Without the "T" the day's and the hour's digits form one part.
    static const QRegularExpression separators(QStringLiteral("[-T:]"));
    // "2024-05-01T14:30" splits into 2024, 05, 01, 14 and 30, giving the date "2024-05-01" and the
    // time "14:30".
    const QStringList parts = matched.split(separators);
    if (parts.size() < 5)
        return std::nullopt;
    const QString date = parts[0] + u'-' + parts[1] + u'-' + parts[2];
    const QString time = parts[3] + u':' + parts[4];
    // A stamp holds a single time, so start and end are equal. The subject serves as both title
    // and source.
    return ExtractedEvent{subject, date, time, time, std::nullopt, std::nullopt, {}, true, subject};
}

orvane::Task<std::optional<ExtractedEvent>> EventExtractor::extractEvent(QString subject, QString body, QString,
                                                                         QDateTime)
{
    std::optional<ExtractedEvent> event = tryLocalExtraction(subject, body);
    if (!event)
        qCInfo(lcEventExtractor, "No local event pattern matched for: %s", qUtf8Printable(privateValue(subject)));
    else
        qCInfo(lcEventExtractor, "Event extracted locally: %s", qUtf8Printable(privateValue(event->title)));
    co_return event;
}

} // namespace orvane

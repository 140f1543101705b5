#include "OrvaneDomain/Detection/CalendarEventExtractor.h"

#include "OrvaneCore/Text/HtmlText.h"
#include "OrvaneCore/Text/IcuRegex.h"
#include "OrvaneCore/Text/Trim.h"
#include "OrvaneDomain/Scheduling/LocalCalendar.h"

#include <QLocale>
#include <QUrl>

#include <algorithm>
#include <map>
#include <vector>

using namespace Qt::StringLiterals;

namespace orvane::CalendarEventExtractor {

namespace {

// Compiled once per process and only read afterwards.
struct Patterns {
    struct DateRow {
        std::unique_ptr<icu::RegexPattern> pattern;
        QString format; // empty: the month-name formats
    };
    std::vector<DateRow> dates;
    std::vector<std::unique_ptr<icu::RegexPattern>> times;
    std::vector<std::unique_ptr<icu::RegexPattern>> locations;
    std::unique_ptr<icu::RegexPattern> namedPlace;
    std::unique_ptr<icu::RegexPattern> placeWord;
    std::unique_ptr<icu::RegexPattern> placeLead;
    std::unique_ptr<icu::RegexPattern> placeRun;
    std::unique_ptr<icu::RegexPattern> address;
    std::unique_ptr<icu::RegexPattern> localPart;
    std::unique_ptr<icu::RegexPattern> link;

    Patterns()
    {
        const QString months = u"(?:Jan(?:uary)?|Feb(?:ruary)?|Mar(?:ch)?|Apr(?:il)?|May|Jun(?:e)?|Jul(?:y)?|"
                               "Aug(?:ust)?|Sep(?:tember)?|Oct(?:ober)?|Nov(?:ember)?|Dec(?:ember)?)"_s;
        const uint32_t caseless = UREGEX_CASE_INSENSITIVE;
        dates.push_back({IcuRegex::compile(u"("_s + months + u"\\s+\\d{1,2},?\\s+\\d{4})"_s, caseless), {}});
        dates.push_back({IcuRegex::compile(u"(\\d{1,2}\\s+"_s + months + u"\\s+\\d{4})"_s, caseless), {}});
        dates.push_back({IcuRegex::compile(u"(\\d{4}-\\d{2}-\\d{2})"_s, caseless), u"yyyy-MM-dd"_s});
        dates.push_back({IcuRegex::compile(u"(\\d{1,2}/\\d{1,2}/\\d{4})"_s, caseless), u"M/d/yyyy"_s});

        times.push_back(IcuRegex::compile(
            u"(\\d{1,2}:\\d{2}\\s*(?:AM|PM|am|pm))\\s*[-\u2013to]+\\s*(\\d{1,2}:\\d{2}\\s*(?:AM|PM|am|pm))"_s, caseless));
        times.push_back(
            IcuRegex::compile(u"(\\d{1,2}:\\d{2})\\s*[-\u2013to]+\\s*(\\d{1,2}:\\d{2})(?!\\s*(?:AM|PM))"_s, caseless));
        times.push_back(IcuRegex::compile(u"(?:at|from|@)\\s+(\\d{1,2}(?::\\d{2})?\\s*(?:AM|PM|am|pm))"_s, caseless));
        times.push_back(IcuRegex::compile(u"(\\d{1,2}:\\d{2}\\s*(?:AM|PM|am|pm))"_s, caseless));

        const uint32_t lines = UREGEX_CASE_INSENSITIVE | UREGEX_MULTILINE;
        locations.push_back(
            IcuRegex::compile(u"(?:Location|Where|Venue|Place|Address|Room)\\s*[:]\\s*(.+?)(?:\\n|$)"_s, lines));
        namedPlace = IcuRegex::compile(u"(?:at|in)\\s+(?:the\\s+)?([A-Z][A-Za-z'\\s]+(?:Room|Hall|Center|"
                                       "Centre|Office|Building|Suite|Floor|Conference)[\\w\\s]*)"_s,
                                       lines);
        // Pieces of namedPlace, with its flags: where it can begin, its part
        // up to the capital, and the run of its name's characters.
        placeWord = IcuRegex::compile(u"at|in"_s, lines);
        placeLead = IcuRegex::compile(u"(?:at|in)\\s+(?:the\\s+)?[A-Z]"_s, lines);
        placeRun = IcuRegex::compile(u"[A-Za-z'\\s]*"_s, lines);

        address = IcuRegex::compile(u"[\\w.+-]+@[\\w.-]+\\.[a-zA-Z]{2,}"_s);
        localPart = IcuRegex::compile(u"[\\w.+-]+"_s);
        // A web address or a bare "www." host, not inside a mail address or
        // a longer word.
        link = IcuRegex::compile(u"(?<![\\w.@])(?:https?://|www\\.)[^\\s<>\"]+"_s, caseless);
    }
};

const Patterns &patterns()
{
    static const Patterns shared;
    return shared;
}

// Capture group `group` of every match, in text order (absent groups left out).
QStringList allCaptures(const icu::RegexPattern &pattern, const QString &text, int group)
{
    QStringList found;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = IcuRegex::toICU(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
    if (U_FAILURE(status))
        return found;
    while (matcher->find(status) && U_SUCCESS(status)) {
        if (matcher->start(group, status) >= 0 && U_SUCCESS(status))
            found.append(IcuRegex::fromICU(matcher->group(group, status)));
    }
    return found;
}

// The groups 1... of the matcher's match, each absent when it took part in
// nothing.
QList<std::optional<QString>> groupsOf(icu::RegexMatcher &matcher)
{
    UErrorCode status = U_ZERO_ERROR;
    QList<std::optional<QString>> groups;
    for (int32_t group = 1; group <= matcher.groupCount(); ++group) {
        if (matcher.start(group, status) < 0 || U_FAILURE(status))
            groups.append(std::nullopt);
        else
            groups.append(IcuRegex::fromICU(matcher.group(group, status)));
    }
    return groups;
}

// The groups 1... of the first match, each absent when it took part in
// nothing; none without a match.
std::optional<QList<std::optional<QString>>> firstIcuMatch(const icu::RegexPattern &pattern, const QString &text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = IcuRegex::toICU(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status))
        return std::nullopt;
    return groupsOf(*matcher);
}

// namedPlace's first match. Left to find(), it retried every "at" and "in"
// of a long run of words with no place word after them and read the run to
// its end each time: minutes on a large body.
std::optional<QList<std::optional<QString>>> firstNamedPlace(const QString &text)
{
    const Patterns &shared = patterns();
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = IcuRegex::toICU(text);
    std::unique_ptr<icu::RegexMatcher> place(shared.namedPlace->matcher(input, status));
    std::unique_ptr<icu::RegexMatcher> word(shared.placeWord->matcher(input, status));
    std::unique_ptr<icu::RegexMatcher> lead(shared.placeLead->matcher(input, status));
    std::unique_ptr<icu::RegexMatcher> run(shared.placeRun->matcher(input, status));
    if (U_FAILURE(status))
        return std::nullopt;
    const int32_t length = input.length();
    int32_t from = 0;
    while (from < length) {
        word->region(from, length, status);
        if (U_FAILURE(status) || !word->find(status) || U_FAILURE(status))
            return std::nullopt;
        const int32_t start = word->start(status);
        if (IcuRegex::matchesAt(*place, start, length))
            return groupsOf(*place);
        // Its lead matched, so its name could take any place word up to the
        // end of the run of name characters it begins: a later "at" or "in"
        // in that run sees only fewer of them and fails as well.
        int32_t next = start + 1;
        if (IcuRegex::matchesAt(*lead, start, length) && IcuRegex::matchesAt(*run, start, length))
            next = std::max(next, run->end(status));
        from = next;
    }
    return std::nullopt;
}

// Spaces and tabs, not line breaks.
bool isInlineSpace(char32_t c)
{
    return c == U'\t' || QChar::category(c) == QChar::Separator_Space;
}

bool isAnySpace(char32_t c)
{
    return QChar::isSpace(c);
}

QDateTime midnight(QDate day, const QDateTime &fallback)
{
    return LocalCalendar::instant(day, QTime(0, 0)).value_or(fallback);
}

std::optional<QDate> parseDate(const QString &candidate, const QString &format)
{
    const QLocale posix = QLocale::c();
    // The expressions let any white space part the fields; the formats want one blank.
    const QString text = candidate.simplified();
    const QStringList formats = format.isEmpty()
        ? QStringList{u"MMMM d, yyyy"_s, u"MMMM d yyyy"_s, u"MMM d, yyyy"_s, u"MMM d yyyy"_s, u"d MMMM yyyy"_s,
                      u"d MMM yyyy"_s}
        : QStringList{format};
    for (const QString &tried : formats) {
        const QDate date = posix.toDate(text, tried);
        if (date.isValid())
            return date;
    }
    return std::nullopt;
}

// The distinct days named in the text, ascending; each row's matches in
// text order, the first of each day kept.
QList<QDate> extractDates(const QString &text)
{
    std::map<QDate, bool> days;
    for (const Patterns::DateRow &row : patterns().dates) {
        for (const QString &candidate : allCaptures(*row.pattern, text, 1)) {
            if (const std::optional<QDate> date = parseDate(candidate, row.format))
                days.emplace(*date, true);
        }
    }
    QList<QDate> sorted;
    for (const auto &entry : days)
        sorted.append(entry.first);
    return sorted;
}

// The next whole hour on the local clock: 10:00:00 gives 11:00, 23:30 the
// next day's 00:00.
QDateTime roundToNextHour(const QDateTime &instant)
{
    const QDateTime local = instant.toLocalTime();
    QDate day = local.date();
    int hour = local.time().hour() + 1;
    if (hour == 24) {
        day = day.addDays(1);
        hour = 0;
    }
    return LocalCalendar::instant(day, QTime(hour, 0)).value_or(instant);
}

struct ClockTime {
    int hour = 0;
    int minute = 0;
};

std::optional<ClockTime> parseTime(const QString &raw)
{
    const QString text = text::trimmedBy(raw, isInlineSpace);
    const bool afternoon = text.contains("pm"_L1, Qt::CaseInsensitive);
    const bool morning = text.contains("am"_L1, Qt::CaseInsensitive);
    QString digits;
    for (const QChar c : text) {
        if ((c >= u'0' && c <= u'9') || c == u':')
            digits += c;
    }
    const QStringList pieces = digits.split(u':', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    bool ok = false;
    int hour = pieces.at(0).toInt(&ok);
    if (!ok)
        return std::nullopt;
    int minute = pieces.size() > 1 ? pieces.at(1).toInt(&ok) : 0;
    if (!ok)
        minute = 0;
    if (afternoon && hour < 12)
        hour += 12;
    if (morning && hour == 12)
        hour = 0;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return std::nullopt;
    return ClockTime{hour, minute};
}

QDateTime applyTime(const QDateTime &day, ClockTime time, int daysLater = 0)
{
    return LocalCalendar::instant(day.toLocalTime().date().addDays(daysLater), QTime(time.hour, time.minute))
        .value_or(day);
}

struct TimePair {
    std::optional<QDateTime> start;
    std::optional<QDateTime> end;
};

TimePair extractTimes(const QString &text, const QDateTime &day)
{
    for (const std::unique_ptr<icu::RegexPattern> &pattern : patterns().times) {
        const std::optional<QList<std::optional<QString>>> groups = firstIcuMatch(*pattern, text);
        if (!groups)
            continue;
        auto timeOf = [&](qsizetype index) -> std::optional<ClockTime> {
            if (index >= groups->size() || !groups->at(index))
                return std::nullopt;
            return parseTime(*groups->at(index));
        };
        TimePair pair;
        const std::optional<ClockTime> start = timeOf(0);
        if (start)
            pair.start = applyTime(day, *start);
        if (groups->size() >= 2) {
            if (const std::optional<ClockTime> end = timeOf(1)) {
                pair.end = applyTime(day, *end);
                // "10:00 PM - 1:00 AM" ends on the next day, not before it starts.
                if (pair.start && *pair.end < *pair.start)
                    pair.end = applyTime(day, *end, 1);
            }
        }
        return pair;
    }
    return {};
}

std::optional<QString> extractLocation(const QString &text)
{
    for (const std::unique_ptr<icu::RegexPattern> &pattern : patterns().locations) {
        const auto groups = firstIcuMatch(*pattern, text);
        if (!groups || groups->isEmpty() || !groups->at(0))
            continue;
        const QString place = text::trimmedBy(*groups->at(0), isAnySpace);
        if (!place.isEmpty())
            return place;
    }
    if (const std::optional<QString> named = detail::namedPlaceIn(text)) {
        const QString place = text::trimmedBy(*named, isAnySpace);
        if (!place.isEmpty())
            return place;
    }
    return std::nullopt;
}

// A link's text without the punctuation that ends the sentence around it;
// a closing bracket stays when the link opened one.
QString withoutTrailingPunctuation(QString link)
{
    static const QString trailing = u".,;:!?'\")]}"_s;
    // Counted once and kept up to date: counting again for every mark taken
    // off took minutes for a long run of them.
    const qsizetype openParens = link.count(u'(');
    const qsizetype openBrackets = link.count(u'[');
    qsizetype closeParens = link.count(u')');
    qsizetype closeBrackets = link.count(u']');
    qsizetype length = link.size();
    while (length > 0 && trailing.contains(link.at(length - 1))) {
        const QChar last = link.at(length - 1);
        if (last == u')' && openParens >= closeParens)
            break;
        if (last == u']' && openBrackets >= closeBrackets)
            break;
        if (last == u')')
            --closeParens;
        else if (last == u']')
            --closeBrackets;
        --length;
    }
    link.truncate(length);
    return link;
}

std::optional<QUrl> extractFirstURL(const QString &text)
{
    for (const QString &found : allCaptures(*patterns().link, text, 0)) {
        QString link = withoutTrailingPunctuation(found);
        if (link.startsWith("www."_L1, Qt::CaseInsensitive))
            link.prepend(u"http://"_s);
        const QUrl url(link, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && !url.host().isEmpty() && (scheme == "http"_L1 || scheme == "https"_L1))
            return url;
    }
    return std::nullopt;
}

QStringList collectAttendees(const QString &text, const QStringList &to, const QStringList &cc,
                             const QString &sender)
{
    QStringList all = to + cc;
    all.append(sender);
    for (const QString &address : detail::addressesIn(text))
        all.append(address.toLower());
    all.erase(std::remove_if(all.begin(), all.end(),
                             [](const QString &address) {
                                 const QString lower = address.toLower();
                                 return lower.contains("noreply"_L1) || lower.contains("no-reply"_L1)
                                     || lower.contains("mailer-daemon"_L1);
                             }),
              all.end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

QString deriveTitle(const QString &subject)
{
    QString title = subject;
    // Each prefix once, in this order: "Re: Fwd: Re: Lunch" keeps its last "Re:".
    for (const auto prefix : {"Re:"_L1, "RE:"_L1, "Fwd:"_L1, "FWD:"_L1, "Fw:"_L1, "FW:"_L1}) {
        while (title.startsWith(prefix))
            title = text::trimmedBy(title.mid(prefix.size()), isInlineSpace);
    }
    return title.isEmpty() ? u"Event from email"_s : title;
}

} // namespace

namespace detail {

QStringList addressesIn(const QString &text)
{
    // Left to find(), the expression read every long run of word characters
    // to its end from each of its letters, looking for an "@": minutes on a
    // large body. Each match holds one "@" and starts at the run of
    // local-part characters that reaches it, so only those are tried.
    const Patterns &shared = patterns();
    QStringList found;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = IcuRegex::toICU(text);
    std::unique_ptr<icu::RegexMatcher> address(shared.address->matcher(input, status));
    std::unique_ptr<icu::RegexMatcher> local(shared.localPart->matcher(input, status));
    if (U_FAILURE(status))
        return found;
    const int32_t length = input.length();
    qsizetype from = 0;
    for (qsizetype at = text.indexOf(u'@'); at >= 0; at = text.indexOf(u'@', from)) {
        int32_t runStart = -1;
        local->region(int32_t(from), int32_t(at), status);
        while (U_SUCCESS(status) && local->find(status) && U_SUCCESS(status)) {
            if (local->end(status) == at)
                runStart = local->start(status);
        }
        // Every start in that run shares the part from the "@" on: when it
        // fails for the first, it fails for all.
        if (runStart >= 0 && IcuRegex::matchesAt(*address, runStart, length)) {
            found.append(IcuRegex::fromICU(address->group(status)));
            from = address->end(status);
        } else {
            from = at + 1;
        }
        if (U_FAILURE(status))
            break;
    }
    return found;
}

std::optional<QString> namedPlaceIn(const QString &text)
{
    const std::optional<QList<std::optional<QString>>> groups = firstNamedPlace(text);
    if (!groups || groups->isEmpty())
        return std::nullopt;
    return groups->at(0);
}

} // namespace detail

ExtractedCalendarEvent extract(const std::optional<QString> &subject, const std::optional<QString> &bodyText,
                               const std::optional<QString> &bodyHTML, const QString &fromEmail,
                               const QStringList &toEmails, const QStringList &ccEmails, const QDateTime &emailDate)
{
    const QString body = bodyText ? *bodyText : HtmlText::toPlainText(bodyHTML.value_or(QString()), HtmlText::eventText);
    const QString subjectText = subject.value_or(QString());

    const QList<QDate> dates = extractDates(body);
    const QDateTime baseStart = dates.isEmpty() ? roundToNextHour(emailDate) : midnight(dates.at(0), emailDate);
    const QDateTime baseEnd = dates.size() >= 2 ? midnight(dates.at(1), emailDate) : baseStart.addSecs(3600);
    const TimePair times = extractTimes(body, baseStart);
    const QDateTime start = times.start.value_or(baseStart);
    const QDateTime end = times.end ? *times.end : times.start ? times.start->addSecs(3600) : baseEnd;

    QString notes = u"Source email from: "_s + fromEmail;
    if (!subjectText.isEmpty())
        notes += u"\nSubject: "_s + subjectText;

    ExtractedCalendarEvent event;
    event.title = deriveTitle(subjectText);
    event.startDate = start;
    event.endDate = end;
    event.isAllDay = !times.start && dates.size() <= 1;
    event.location = extractLocation(body);
    event.notes = notes;
    event.url = extractFirstURL(body);
    event.attendees = collectAttendees(body, toEmails, ccEmails, fromEmail);
    event.sourceEmail = fromEmail;
    event.sourceSubject = subjectText;
    return event;
}

} // namespace orvane::CalendarEventExtractor

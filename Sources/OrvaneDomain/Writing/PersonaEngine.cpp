/*
 * Learns how an account writes from its sent messages and offers greetings, sign-offs and phrases
 * in that style. ingestSentMessage() cleans a message and adds it to the account's sample buffer;
 * once the buffer is large enough, each further message makes rebuildProfile() run all the
 * analyses over the whole buffer and replace the profile. The suggest methods read only stored
 * profiles, which may also come from loadProfiles(). Tone detection feeds the dominant tone, which
 * in turn sets the formality and the fallback texts.
 */
#include "OrvaneDomain/Writing/PersonaEngine.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Text/Trim.h"
#include "OrvaneCore/Text/UserPerceivedText.h"

#include <QStringView>

#include <unicode/uchar.h>

#include <algorithm>

namespace orvane {

ORVANE_LOG_CATEGORY(lcPersonaEngine, "PersonaEngine")

using namespace Qt::StringLiterals;

namespace {

// A tab or a Unicode space separator, the no-break space included. Line breaks are not spaces
// here, so "Hi Ana,\nthanks" splits into two pieces, "Hi" and "Ana,\nthanks"; the word counts and
// phrases follow from that.
bool isSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool isLineBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) || c == QChar(0x2028)
           || c == QChar(0x2029);
}

QString trimmed(QStringView text, bool lineBreaksToo = false)
{
    // A QChar holds 16 bits, so larger code points are ruled out before the conversion; U+1000A
    // cut to 16 bits would pass for a line feed.
    return text::trimmedBy(text.toString(), [lineBreaksToo](char32_t c) {
        return text::isHorizontalBlank(c) || (lineBreaksToo && c <= 0xFFFF && isLineBreak(QChar(c)));
    });
}

// Cut at every space; empty pieces kept only when asked.
QStringList splitAtSpaces(const QString &text, bool keepEmpty = false)
{
    QStringList pieces;
    qsizetype start = 0;
    // Runs one step past the end so that the last piece is closed too. "a  b" with two blanks
    // gives "a" and "b", or "a", "" and "b" with keepEmpty; an empty text gives no piece, or one
    // empty piece.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isSpace(text[i])) {
            if (keepEmpty || i > start)
                pieces.append(text.sliced(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

qsizetype wordCount(const QString &text)
{
    return splitAtSpaces(text).size();
}

// A user-perceived character can be several code points, such as a letter and its combining
// accent; the first one stands for it. An empty view gives 0.
char32_t firstCodePoint(QStringView character)
{
    return character.toUcs4().value(0);
}

bool isPunctuation(QStringView character)
{
    // Covers Unicode's punctuation categories, not its symbols: "(" and "," count, "$" and "+" do
    // not.
    const auto category = u_charType(UChar32(firstCodePoint(character)));
    return U_MASK(category) & U_GC_P_MASK;
}

// Counts that remember the order in which each key first came.
class OrderedCounts {
public:
    // m_index holds each key's position in m_entries. Entries are appended and not moved or
    // removed, so the positions stay valid.
    void add(const QString &key)
    {
        const auto found = m_index.constFind(key);
        if (found == m_index.cend()) {
            m_index.insert(key, m_entries.size());
            m_entries.append({key, 1});
        } else {
            ++m_entries[*found].second;
        }
    }
    // Highest count first, first appearance first among equals.
    QStringList top(qsizetype limit, int minimum = 1) const
    {
        // Sorts a copy, because moving m_entries itself would break the positions in m_index. The
        // stable sort keeps first appearance among equals: counts a=1, b=2, c=2 give b, c, a.
        QList<std::pair<QString, int>> sorted = m_entries;
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
        QStringList result;
        for (const auto &[key, count] : std::as_const(sorted)) {
            if (result.size() == limit)
                break;
            if (count >= minimum)
                result.append(key);
        }
        return result;
    }

private:
    QHash<QString, qsizetype> m_index;
    QList<std::pair<QString, int>> m_entries;
};

struct ToneEntries {
    WritingTone tone;
    QList<QStringView> entries;
};

// The entries are in lower case because scoreTones() looks for them in lower-cased text; one with
// a capital would not be found. Terse has no list, since it is scored by length.
const QList<ToneEntries> &toneLists()
{
    static const QList<ToneEntries> lists = {
        {WritingTone::formal,
         {u"regarding", u"pursuant", u"accordingly", u"hereby", u"kindly", u"sincerely", u"respectfully",
          u"furthermore", u"therefore", u"in accordance", u"please find", u"at your earliest convenience"}},
        {WritingTone::casual,
         {u"hey", u"yeah", u"cool", u"awesome", u"btw", u"gonna", u"wanna", u"lol", u"haha", u"no worries",
          u"sounds good", u"catch you", u"let me know"}},
        {WritingTone::technical,
         {u"api", u"implementation", u"deploy", u"config", u"debug", u"refactor", u"repository", u"dependency",
          u"endpoint", u"architecture", u"pipeline", u"latency"}},
        {WritingTone::clinical,
         {u"patient", u"diagnosis", u"treatment", u"referral", u"prescription", u"lab results", u"appointment",
          u"clinic", u"medical", u"symptoms", u"follow-up", u"dr."}},
        {WritingTone::friendly,
         {u"hope you're", u"how are", u"great to hear", u"wonderful", u"excited", u"looking forward", u"appreciate",
          u"thank you so much", u"warmly", u"take care"}},
    };
    return lists;
}

// Takes the first line of each sample if it opens with a greeting, and counts it up to its first
// comma: "Hi Ana, thanks" counts as "Hi Ana". A line without a comma counts whole. The test
// ignores case, but the counted text keeps it.
QStringList extractGreetings(const QStringList &samples)
{
    // The blank or comma after the short words keeps other words out: "History notes" does not
    // start with "hi ".
    static const QList<QStringView> patterns = {u"hi ",     u"hi,",          u"hello ",         u"hello,",
                                                u"hey ",    u"hey,",         u"dear ",          u"good morning",
                                                u"good afternoon", u"good evening"};
    OrderedCounts counts;
    for (const QString &sample : samples) {
        const QString line = sample.section(u'\n', 0, 0);
        const QString test = trimmed(line.toLower());
        if (std::none_of(patterns.cbegin(), patterns.cend(), [&](QStringView p) { return test.startsWith(p); }))
            continue;
        const qsizetype comma = line.indexOf(u',');
        counts.add(trimmed(comma < 0 ? QStringView(line) : QStringView(line).left(comma)));
    }
    return counts.top(3);
}

// Looks for sign-offs in the last three lines of each sample that are not blank. The whole line is
// counted, not just the pattern, so "Thanks, Ana" and "Thanks, Bo" are two entries, and one sample
// can add several.
QStringList extractSignoffs(const QStringList &samples)
{
    static const QList<QStringView> patterns = {u"best regards", u"regards",   u"best",      u"thanks",
                                                u"thank you",    u"cheers",    u"sincerely", u"warmly",
                                                u"take care",    u"warm regards", u"kind regards"};
    OrderedCounts counts;
    for (const QString &sample : samples) {
        QStringList lines;
        for (const QString &line : sample.split(u'\n')) {
            const QString kept = trimmed(line);
            if (!kept.isEmpty())
                lines.append(kept);
        }
        // With fewer than three lines the start would be negative; it is held at 0, which takes
        // them all.
        for (const QString &line : lines.mid(std::max<qsizetype>(0, lines.size() - 3))) {
            const QString lower = line.toLower();
            if (std::any_of(patterns.cbegin(), patterns.cend(), [&](QStringView p) { return lower.startsWith(p); }))
                counts.add(line);
        }
    }
    return counts.top(3);
}

// A word without the punctuation characters at its two ends.
QString stripPunctuation(const QString &word)
{
    // The offsets of the character boundaries, one more than there are characters. For "(ok),"
    // first stops at 1 and last at 3, which leaves "ok". Punctuation inside a word stays, and a
    // word of nothing else comes out empty.
    const QList<qsizetype> bounds = perceived::boundaries(word);
    qsizetype first = 0;
    qsizetype last = bounds.size() - 1; // characters [first, last)
    const auto character = [&](qsizetype i) { return QStringView(word).sliced(bounds[i], bounds[i + 1] - bounds[i]); };
    while (first < last && isPunctuation(character(first)))
        ++first;
    while (last > first && isPunctuation(character(last - 1)))
        --last;
    return word.sliced(bounds[first], bounds[last] - bounds[first]);
}

// Counts each run of three to five words within a sample, in lower case, and keeps up to 20 runs
// seen at least three times over all samples. As the punctuation is stripped first, a run can
// cross the end of a sentence.
QStringList extractFrequentPhrases(const QStringList &samples)
{
    OrderedCounts counts;
    for (const QString &sample : samples) {
        QStringList words;
        for (const QString &word : splitAtSpaces(sample)) {
            const QString stripped = stripPunctuation(word);
            if (!stripped.isEmpty())
                words.append(stripped);
        }
        // Six words give 4 + 3 + 2 = 9 runs; fewer than three words give none.
        for (qsizetype n = 3; n <= 5; ++n) {
            for (qsizetype start = 0; start + n <= words.size(); ++start)
                counts.add(words.mid(start, n).join(u' ').toLower());
        }
    }
    return counts.top(20, 3);
}

// Divides the words of all samples by their sentences, so long samples weigh more. A sentence is a
// piece between ".", "!" or "?" that is not blank: "Wait... what?" has two words and two
// sentences, hence 1.0.
float averageSentenceLength(const QStringList &samples)
{
    qsizetype words = 0;
    qsizetype sentences = 0;
    for (const QString &sample : samples) {
        qsizetype start = 0;
        for (qsizetype i = 0; i <= sample.size(); ++i) {
            if (i == sample.size() || sample[i] == u'.' || sample[i] == u'!' || sample[i] == u'?') {
                if (!trimmed(QStringView(sample).sliced(start, i - start)).isEmpty())
                    ++sentences;
                start = i + 1;
            }
        }
        words += wordCount(sample);
    }
    // Without any sentence the answer is 15, which lies between the limits 10 and 20 in
    // computeFormality() and so leaves the formality alone.
    return sentences == 0 ? 15.0f : float(words) / float(sentences);
}

float averageMessageWordCount(const QStringList &samples)
{
    qsizetype words = 0;
    for (const QString &sample : samples)
        words += wordCount(sample);
    return samples.isEmpty() ? 0.0f : float(words) / float(samples.size());
}

// Occurrences left to right, without overlap.
qsizetype occurrences(const QString &text, QStringView mark)
{
    // Searching on from the end of each match makes "...." one ellipsis; QString::count() would
    // count the overlapping second one too.
    qsizetype count = 0;
    for (qsizetype at = text.indexOf(mark); at >= 0; at = text.indexOf(mark, at + mark.size()))
        ++count;
    return count;
}

StyleProfile::PunctuationStyle analyzePunctuation(const QStringList &samples)
{
    qsizetype characters = 0;
    qsizetype marks = 0;
    for (const QString &sample : samples) {
        characters += perceived::count(sample);
        marks += occurrences(sample, u"\u2014") + occurrences(sample, u" - ") + occurrences(sample, u"...")
                 + sample.count(u'!');
    }
    // Whole hundreds only: 250 characters make 2, so 7 marks give a rate of 3.5, which is heavy,
    // and 1 mark gives 0.5, which is still standard. Below 100 characters in all there is no rate,
    // and a single mark already means heavy.
    const qsizetype hundreds = characters / 100;
    if (hundreds == 0)
        return marks > 0 ? StyleProfile::PunctuationStyle::heavy : StyleProfile::PunctuationStyle::standard;
    const float rate = float(marks) / float(hundreds);
    if (rate > 3.0f)
        return StyleProfile::PunctuationStyle::heavy;
    if (rate < 0.5f)
        return StyleProfile::PunctuationStyle::minimal;
    return StyleProfile::PunctuationStyle::standard;
}

StyleProfile::CapitalizationStyle analyzeCapitalization(const QStringList &samples)
{
    qsizetype lowercase = 0;
    for (const QString &sample : samples) {
        const QList<qsizetype> bounds = perceived::boundaries(sample);
        int letters = 0;
        int upper = 0;
        // Only the first 100 characters of a sample are looked at, and only its letters count.
        for (qsizetype i = 0; i + 1 < bounds.size() && i < 100; ++i) {
            const auto c = UChar32(firstCodePoint(QStringView(sample).sliced(bounds[i], bounds[i + 1] - bounds[i])));
            letters += u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ? 1 : 0;
            upper += u_hasBinaryProperty(c, UCHAR_UPPERCASE) ? 1 : 0;
        }
        // One capital among 60 letters still passes as lower case (0.017), one among 40 does not
        // (0.025). A sample without letters is not counted as lower case, though it stays in the
        // total below.
        if (letters > 0 && float(upper) / float(letters) < 0.02f)
            ++lowercase;
    }
    // More than 70 percent of the samples must be in lower case: 8 of 10 are enough, 7 of 10 are
    // not.
    return !samples.isEmpty() && float(lowercase) / float(samples.size()) > 0.7f
               ? StyleProfile::CapitalizationStyle::allLowercase
               : StyleProfile::CapitalizationStyle::sentenceCase;
}

// The share of samples per detected tone, tones in the order they were
// first detected.
QList<std::pair<WritingTone, float>> analyzeToneDistribution(const QStringList &samples)
{
    // A list and not a map, because rebuildProfile() settles ties by the order of first detection.
    // Each sample adds one tone, so the shares sum to about 1.
    QList<std::pair<WritingTone, int>> counts;
    for (const QString &sample : samples) {
        const WritingTone tone = PersonaEngine::detectTone(sample);
        const auto found = std::find_if(counts.begin(), counts.end(), [&](const auto &c) { return c.first == tone; });
        if (found == counts.end())
            counts.append({tone, 1});
        else
            ++found->second;
    }
    QList<std::pair<WritingTone, float>> shares;
    for (const auto &[tone, count] : std::as_const(counts))
        shares.append({tone, float(count) / float(samples.size())});
    return shares;
}

} // namespace

// Profiles are stored under their id; one already stored under the same id is replaced and the
// others stay. The sample buffer is not filled, so a loaded profile serves until enough new
// messages have been ingested to rebuild it.
void PersonaEngine::loadProfiles(const QList<StyleProfile> &profiles)
{
    for (const StyleProfile &profile : profiles)
        m_profiles.insert(profile.id(), profile);
}

std::optional<StyleProfile> PersonaEngine::profile(const QString &accountID) const
{
    const auto found = m_profiles.constFind(accountID);
    return found == m_profiles.cend() ? std::nullopt : std::optional(*found);
}

QList<StyleProfile> PersonaEngine::allProfiles() const
{
    return m_profiles.values();
}

void PersonaEngine::ingestSentMessage(const QString &accountID, const QString &email, const QString &bodyText)
{
    // Quoted text is removed first, so that other people's words do not shape the profile.
    const QString cleaned = cleanBodyText(bodyText);
    if (cleaned.isEmpty())
        return;
    // Creates an empty buffer for an account seen for the first time.
    QStringList &buffer = m_sampleBuffer[accountID];
    buffer.append(cleaned);
    // The oldest samples go first, so the profile follows the account's more recent writing.
    if (buffer.size() > maxSamplesInMemory)
        buffer.remove(0, buffer.size() - maxSamplesInMemory);
    if (buffer.size() >= AppConstants::AI::personaMinSampleSize)
        rebuildProfile(accountID, email);
}

void PersonaEngine::rebuildProfile(const QString &accountID, const QString &email)
{
    // An account without a buffer gives an empty list here, not a new entry.
    const QStringList samples = m_sampleBuffer.value(accountID);
    if (samples.size() < AppConstants::AI::personaMinSampleSize) {
        qCInfo(lcPersonaEngine).noquote() << u"Not enough samples for %1: %2 / %3"_s.arg(
            privateValue(accountID), QString::number(samples.size()),
            QString::number(AppConstants::AI::personaMinSampleSize));
        return;
    }
    const auto distribution = analyzeToneDistribution(samples);
    // first() needs at least one sample, which the size check above ensures as long as
    // personaMinSampleSize is 1 or more.
    WritingTone dominant = distribution.first().first;
    float best = distribution.first().second;
    QMap<WritingTone, float> shares;
    for (const auto &[tone, share] : distribution) {
        shares.insert(tone, share);
        // Strictly greater, so between equal shares the tone detected first stays dominant.
        if (share > best) {
            dominant = tone;
            best = share;
        }
    }
    const QStringList greetings = extractGreetings(samples);
    const QStringList signoffs = extractSignoffs(samples);
    const QStringList phrases = extractFrequentPhrases(samples);
    const float sentenceLength = averageSentenceLength(samples);
    const float messageLength = averageMessageWordCount(samples);
    const auto punctuation = analyzePunctuation(samples);
    const auto capitalization = analyzeCapitalization(samples);
    // Builds on the tone, sentence length and punctuation found above, so it has to follow them.
    const float formality = computeFormality(dominant, sentenceLength, punctuation);
    // Replaces the account's whole profile; nothing of the previous one, loaded or rebuilt, is
    // merged in.
    m_profiles.insert(accountID, StyleProfile(accountID, email, samples.size(), dominant, shares, sentenceLength,
                                              messageLength, !greetings.isEmpty(), greetings, !signoffs.isEmpty(),
                                              signoffs, punctuation, capitalization, phrases, {}, formality,
                                              QDateTime::currentDateTimeUtc()));
    qCInfo(lcPersonaEngine).noquote() << u"Rebuilt profile for %1: %2, formality=%3"_s.arg(
        privateValue(accountID), toString(dominant), QString::number(double(formality), 'f', 6));
}

namespace {

struct Fallback {
    const char16_t *greeting;
    const char16_t *signoff;
};

// The greetings end in a blank, ready for a name. Terse has no texts, so a terse profile without
// learned ones gets no suggestion at all.
std::optional<Fallback> fallbackFor(WritingTone tone)
{
    switch (tone) {
    case WritingTone::formal:
        return Fallback{u"Dear ", u"Best regards,"};
    case WritingTone::casual:
    case WritingTone::friendly:
        return Fallback{u"Hey ", u"Cheers,"};
    case WritingTone::technical:
        return Fallback{u"Hi ", u"Thanks,"};
    case WritingTone::clinical:
        return Fallback{u"Hello ", u"Regards,"};
    case WritingTone::terse:
        break;
    }
    return std::nullopt;
}

} // namespace

// Prefers the first learned greeting, which in a rebuilt profile is the most frequent, at 0.8.
// Failing that, it offers the one for the dominant tone at 0.5. An account without a profile gets
// nothing.
std::optional<CompletionSuggestion> PersonaEngine::suggestGreeting(const QString &accountID) const
{
    const auto found = m_profiles.constFind(accountID);
    if (found == m_profiles.cend())
        return std::nullopt;
    using Source = CompletionSuggestion::CompletionSource;
    if (!found->commonGreetings.isEmpty())
        return CompletionSuggestion(found->commonGreetings.first(), 0.8f, Source::greeting);
    const auto fallback = fallbackFor(found->dominantTone);
    if (!fallback)
        return std::nullopt;
    return CompletionSuggestion(QString::fromUtf16(fallback->greeting), 0.5f, Source::greeting);
}

// Chooses in the same order as suggestGreeting(); a casual profile without learned sign-offs gets
// "Cheers," at 0.5.
std::optional<CompletionSuggestion> PersonaEngine::suggestSignoff(const QString &accountID) const
{
    const auto found = m_profiles.constFind(accountID);
    if (found == m_profiles.cend())
        return std::nullopt;
    using Source = CompletionSuggestion::CompletionSource;
    if (!found->commonSignoffs.isEmpty())
        return CompletionSuggestion(found->commonSignoffs.first(), 0.8f, Source::signoff);
    const auto fallback = fallbackFor(found->dominantTone);
    if (!fallback)
        return std::nullopt;
    return CompletionSuggestion(QString::fromUtf16(fallback->signoff), 0.5f, Source::signoff);
}

// Offers up to five stored phrases that begin with the typed text, ignoring case and in stored
// order. Each suggestion is the whole phrase, not just the part still to be typed.
QList<CompletionSuggestion> PersonaEngine::suggestCompletion(const QString &accountID, const QString &partial) const
{
    QList<CompletionSuggestion> suggestions;
    const auto found = m_profiles.constFind(accountID);
    if (found == m_profiles.cend())
        return suggestions;
    const QString typed = partial.toLower();
    for (const QString &phrase : found->frequentPhrases) {
        if (suggestions.size() == 5)
            break;
        // An empty `partial` is a prefix of every phrase, so it yields the first five.
        if (phrase.toLower().startsWith(typed))
            suggestions.append(CompletionSuggestion(phrase, 0.6f, CompletionSuggestion::CompletionSource::phrase));
    }
    return suggestions;
}

QHash<WritingTone, float> PersonaEngine::scoreTones(const QString &text)
{
    const QString lower = text.toLower();
    QHash<WritingTone, float> scores;
    for (const ToneEntries &list : toneLists()) {
        // Counts the entries found, not how often each occurs, and finds them inside longer words
        // too: "rapid" contains "api".
        const auto found = std::count_if(list.entries.cbegin(), list.entries.cend(),
                                         [&](QStringView entry) { return lower.contains(entry); });
        // A third of the list is worth 1.0. The lists of 12 and 13 entries divide by 4 and the
        // friendly one, with 10, by 3, so two formal entries score 0.5 and two friendly ones 0.67.
        // Scores can exceed 1.
        const qsizetype divisor = std::max<qsizetype>(1, list.entries.size() / 3);
        scores.insert(list.tone, float(found) / float(divisor));
    }
    // Empty pieces count here, so doubled blanks add to the length: 19 pieces score 0.7, 20 score
    // 0.3 and 50 score 0.1.
    const qsizetype pieces = splitAtSpaces(text, true).size();
    scores.insert(WritingTone::terse, pieces < 20 ? 0.7f : pieces < 50 ? 0.3f : 0.1f);
    return scores;
}

// Takes the highest score; formal wins its ties, and otherwise the tone that comes first in
// allCases(). In a ten-word text terse has 0.7, so two casual entries (0.5) lose to it and three
// (0.75) win.
WritingTone PersonaEngine::detectTone(const QString &text)
{
    const QHash<WritingTone, float> scores = scoreTones(text);
    WritingTone best = WritingTone::formal;
    float bestScore = scores.value(best);
    for (const WritingTone tone : allCases<WritingTone>()) {
        if (scores.value(tone) > bestScore) {
            best = tone;
            bestScore = scores.value(tone);
        }
    }
    return best;
}

// Starts at 0.5 and shifts by tone, sentence length and punctuation. Formal with 22 words a
// sentence and standard punctuation gives 0.5 + 0.3 + 0.1 + 0.05 = 0.95; casual with 8 words and
// heavy punctuation comes down to about 0. Lengths from 10 to 20 and minimal punctuation shift
// nothing.
float PersonaEngine::computeFormality(WritingTone tone, float avgSentenceLen, StyleProfile::PunctuationStyle punctuation)
{
    float score = 0.5f;
    switch (tone) {
    case WritingTone::formal:
        score += 0.3f;
        break;
    case WritingTone::casual:
        score -= 0.3f;
        break;
    case WritingTone::technical:
        score += 0.1f;
        break;
    case WritingTone::clinical:
        score += 0.2f;
        break;
    case WritingTone::friendly:
        score -= 0.1f;
        break;
    case WritingTone::terse:
        score -= 0.2f;
        break;
    }
    if (avgSentenceLen > 20)
        score += 0.1f;
    else if (avgSentenceLen < 10)
        score -= 0.1f;
    if (punctuation == StyleProfile::PunctuationStyle::standard)
        score += 0.05f;
    else if (punctuation == StyleProfile::PunctuationStyle::heavy)
        score -= 0.1f;
    return std::clamp(score, 0.0f, 1.0f);
}

QString PersonaEngine::cleanBodyText(const QString &body)
{
    QStringList kept;
    for (const QString &line : body.split(u'\n')) {
        // Quoted lines go before the markers are sought; otherwise a "> From:" line would also cut
        // off a reply written below it.
        if (!trimmed(line).startsWith(u'>'))
            kept.append(line);
    }
    QString text = kept.join(u'\n');
    for (const QStringView marker : {u"On ", u"wrote:", u"From:", u"Sent:", u"To:", u"Subject:",
                                     u"-----Original Message-----", u"________________________________"}) {
        // Markers match anywhere and by exact case. Each cut works on what the one before left, so
        // the order of the list does not matter here: "Thanks, Ana\nFrom: Bo" becomes "Thanks,
        // Ana".
        const qsizetype at = text.indexOf(marker);
        if (at >= 0)
            text.truncate(at);
    }
    // Line breaks are trimmed as well, so a body made up only of quoted lines comes out empty and
    // ingestSentMessage() skips it.
    return trimmed(text, true);
}

} // namespace orvane

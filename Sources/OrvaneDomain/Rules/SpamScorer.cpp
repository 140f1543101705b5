#include "OrvaneDomain/Rules/SpamScorer.h"

#include "OrvaneCore/Text/UserPerceivedText.h"
#include "OrvaneDomain/Rules/SenderDomain.h"

#include <algorithm>
#include <vector>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// Counts the user-perceived characters of `text`, and those of them that
// are numbers (by their first code point's Unicode category).
struct NumericShare {
    qsizetype characters = 0;
    qsizetype numeric = 0;
};

NumericShare numericShare(const QString &text)
{
    const QList<qsizetype> starts = perceived::boundaries(text);
    NumericShare share;
    share.characters = starts.size() - 1;
    for (qsizetype i = 0; i + 1 < starts.size(); ++i) {
        // Only this character's own code units: converting the rest of the
        // text each time made a long address cost its length squared.
        const char32_t first = QStringView(text).mid(starts[i], starts[i + 1] - starts[i]).toUcs4().value(0);
        if (QChar::isNumber(first))
            ++share.numeric;
    }
    return share;
}

// Whether `text` holds `part`, in time linear in their two lengths whatever
// they hold (Knuth-Morris-Pratt). Both are the sender's to write, and the
// string search of Qt takes time in the product of the lengths on texts such
// as a long run of one letter.
bool holds(QStringView text, QStringView part)
{
    if (part.isEmpty())
        return true;
    // border[i]: the length of the longest proper prefix of part[0..i] that
    // is also its suffix, where a mismatch after i resumes.
    std::vector<qsizetype> border(size_t(part.size()), 0);
    for (qsizetype i = 1, k = 0; i < part.size(); ++i) {
        while (k > 0 && part[i] != part[k])
            k = border[size_t(k - 1)];
        if (part[i] == part[k])
            ++k;
        border[size_t(i)] = k;
    }
    for (qsizetype i = 0, k = 0; i < text.size(); ++i) {
        while (k > 0 && text[i] != part[k])
            k = border[size_t(k - 1)];
        if (text[i] == part[k] && ++k == part.size())
            return true;
    }
    return false;
}

} // namespace

const QStringList &SpamScorer::spamPhrases()
{
    static const QStringList phrases{
        u"you've won"_s,   u"claim your prize"_s, u"act now"_s,       u"buy now"_s,         u"risk free"_s,
        u"double your"_s,  u"earn extra"_s,       u"make money"_s,    u"cash bonus"_s,      u"viagra"_s,
        u"cialis"_s,       u"pharmacy"_s,         u"weight loss"_s,   u"nigerian prince"_s, u"wire transfer"_s,
        u"western union"_s, u"dear friend"_s,     u"dear sir/madam"_s,
    };
    return phrases;
}

float SpamScorer::score(const QString &fromAddress, const std::optional<QString> &fromName,
                        const std::optional<QString> &subject, const std::optional<QString> &bodyText,
                        const QStringList &toAddresses) const
{
    const QString lowSubject = subject.value_or(QString()).toLower();
    const QString lowBody = bodyText.value_or(QString()).toLower();
    const QString lowAddress = fromAddress.toLower();

    int phrases = 0;
    for (const QString &phrase : spamPhrases())
        if (lowSubject.contains(phrase) || lowBody.contains(phrase))
            ++phrases;
    float total = 0.12f * float(std::min(phrases, 5));

    if (subject && perceived::count(*subject) > 10 && subject->toUpper() == *subject)
        total += 0.15f;
    if (subject && subject->count(u'!') >= 3)
        total += 0.1f;

    const qsizetype at = lowAddress.indexOf(u'@');
    const NumericShare local = numericShare(at < 0 ? lowAddress : lowAddress.left(at));
    const double ratio = double(local.numeric) / double(std::max<qsizetype>(local.characters, 1));
    if (ratio > 0.5 && local.characters > 8)
        total += 0.15f;

    if (fromName) {
        const QString lowName = fromName->toLower();
        if (!lowName.isEmpty() && lowName.contains(u'@')) {
            if (!holds(lowName, senderDomainOf(lowAddress)))
                total += 0.1f;
        }
    }

    if (toAddresses.isEmpty())
        total += 0.1f;
    if (lowBody.count(u"http"_s) > 10)
        total += 0.15f;
    return std::clamp(total, 0.0f, 1.0f);
}

SpamScorer::SpamLevel SpamScorer::level(float score)
{
    if (score >= 0.6f && score <= 1.0f)
        return SpamLevel::likelySpam;
    if (score >= 0.3f && score < 0.6f)
        return SpamLevel::suspicious;
    return SpamLevel::clean;
}

} // namespace orvane

/*
 * Keeps a label when neither the fixed prefix nor the set, built once on the first call, matches
 * it: INBOX, Work, CATEGORY_SOCIAL leaves Work.
 */
#include "OrvaneUI/Support/LabelChips.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace orvane::LabelChips {

QStringList visibleLabels(const QStringList &labels)
{
    static const QSet<QString> system{u"INBOX"_s, u"UNREAD"_s, u"SENT"_s,      u"DRAFT"_s, u"TRASH"_s,
                                      u"SPAM"_s,  u"STARRED"_s, u"IMPORTANT"_s, u"CHAT"_s,  u"OPENED"_s};
    QStringList shown;
    for (const QString &label : labels) {
        if (!label.startsWith("CATEGORY_"_L1) && !system.contains(label))
            shown.append(label);
    }
    return shown;
}

} // namespace orvane::LabelChips

/*
 * Picks the sender of a merge by taking the first account's id, trimmed only for the blank test.
 */
#include "OrvaneUI/MailMerge/MailMergeWizardAccountSelection.h"

namespace orvane::ui::MailMergeWizardAccountSelection {

QString accountID(const QList<Account> &accounts)
{
    if (accounts.isEmpty() || accounts.first().id.trimmed().isEmpty())
        throw SelectionError::missingAccount();
    return accounts.first().id;
}

} // namespace orvane::ui::MailMergeWizardAccountSelection

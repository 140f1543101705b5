#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneData/Records/Account.h"

#include <QList>
#include <QString>

namespace orvane::ui {

// The account a mail merge goes out from: the first of the state's list,
// whatever its state or provider; no later account is tried.
namespace MailMergeWizardAccountSelection {

class SelectionError final : public OrvaneError {
public:
    enum class Case { missingAccount };
    static SelectionError missingAccount() { return SelectionError(); }
    Case errorCase() const { return Case::missingAccount; }
    QString description() const override { return QStringLiteral("Choose an account before sending a mail merge."); }
    bool operator==(const SelectionError &) const { return true; }
};

// The first account's id as stored; missingAccount for no account or a
// blank id.
QString accountID(const QList<Account> &accounts);

} // namespace MailMergeWizardAccountSelection

} // namespace orvane::ui

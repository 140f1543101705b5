#pragma once

#include <QString>

namespace orvane {

class AccountManager;

// Whether the account's IDLE push really runs now, so that new mail reaches
// it as it arrives rather than at the next periodic pass: the push task is
// held and the engine's IDLE loop has not given up.
bool isKeptCurrentByPush(const AccountManager &manager, const QString &accountID);

} // namespace orvane

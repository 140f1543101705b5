#pragma once

#include "TestServers.h"

#include "OrvaneCore/Async/Task.h"
#include "OrvaneData/Records/Account.h"

#include <QByteArray>
#include <QString>

namespace orvane::test {

// Alice's mailbox on the test Dovecot as the agent finds it: numbered
// messages "Mail <n>" whose plain-text body is "Text of mail <n>.", and an
// account row for it with the password in the secret store.
namespace AgentMailbox {

QByteArray message(int number);
QString subject(int number);

// Delivers messages 1 to `count` into the user's INBOX.
bool deliverMessages(const DovecotServer &server, int count, const QString &user = QStringLiteral("alice"));

// Stores the account in the open shared database and its password under its
// item name; answers the account's id. Without a host it is the server's
// STARTTLS port; port 993 of `host` means implicit TLS, as for any account.
orvane::Task<QString> storeAccount(const DovecotServer &server, QString user, bool enabled = true,
                                   QString host = {}, quint16 port = 0);

// Stored rows of the account: all, those with their body, those with `subject`.
orvane::Task<qint64> storedMessages(QString accountID);
orvane::Task<qint64> storedBodies(QString accountID);
orvane::Task<qint64> storedWithSubject(QString accountID, QString subject);

} // namespace AgentMailbox
} // namespace orvane::test

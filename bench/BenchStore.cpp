#include "BenchStore.h"

#include "BenchLoop.h"
#include "BenchMailbox.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/RecordStore.h"

#include <algorithm>

namespace bench {

using namespace orvane;
using namespace Qt::StringLiterals;

QList<Message> seedStore(const QString &folder, int count, const QStringList &accounts)
{
    DatabaseManager &manager = DatabaseManager::shared();
    manager.configureForTesting(folder + u"/bench.sqlite"_s,
                                QByteArrayLiteral("x'7A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F9'"));
    runToEnd(manager.initialize());
    const QList<Message> messages = seedMailbox(count, accounts);
    runToEnd(manager.write([&accounts, &messages](DatabaseConnection &db) {
        for (const QString &id : accounts) {
            records::insert(db, Account{.id = id,
                                        .email = id + u"@example.org"_s,
                                        .displayName = id,
                                        .provider = EmailProvider::imap,
                                        .imapHost = u"imap.example.org"_s,
                                        .imapPort = 993,
                                        .smtpHost = u"smtp.example.org"_s,
                                        .smtpPort = 587});
        }
        for (const Message &message : messages)
            records::insert(db, message);
    }));
    return messages;
}

QList<PeerMessage> peerMessages(const QList<Message> &messages)
{
    QList<PeerMessage> peer;
    for (const Message &m : messages) {
        peer.append({m.messageIDRfc5322.value_or(QString()).mid(1).chopped(1), m.fromName.value_or(QString()),
                     m.fromAddress, m.toAddresses.join(u", "_s), m.subject.value_or(QString()),
                     m.bodyText.value_or(QString()), m.date, QString(m.accountID).remove(u'-'), QString(), {},
                     m.snippet.value_or(QString())});
    }
    return peer;
}

Spread spread(QList<double> times)
{
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[std::min(times.size() - 1, qsizetype(times.size() * 95 / 100))]};
}

} // namespace bench

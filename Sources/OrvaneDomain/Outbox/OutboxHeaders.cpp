// The header lines the outbox adds to every message it sends.

#include "OrvaneDomain/Outbox/OutboxManager.h"

#include "OrvaneCore/App/AppConstants.h"

#include <QUuid>

namespace orvane {

using namespace Qt::StringLiterals;

QString OutboxManager::makeRfc5322MessageID(const QString &fromAddress)
{
    const QStringList pieces = fromAddress.split(u'@', Qt::SkipEmptyParts);
    QString domain = pieces.isEmpty() ? QString() : pieces.last().toLower().trimmed();
    if (domain.isEmpty())
        domain = AppConstants::bundleIdentifier();
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return u'<' + uuid + u'@' + domain + u'>';
}

QMap<QString, QString> OutboxManager::extraHeaders(const Message &row)
{
    QMap<QString, QString> headers;
    if (row.requestReadReceipt)
        headers.insert(u"Disposition-Notification-To"_s, row.fromAddress);
    if (const std::optional<QDateTime> expiry = row.expiresAt ? row.expiresAt : row.expirationDate)
        headers.insert(u"X-Expires"_s, expiry->toUTC().toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'"_s));
    return headers;
}

} // namespace orvane

#include "OrvaneDomain/Import/ImportSource.h"

#include "OrvaneCore/Providers/WellKnownProvider.h"

namespace orvane {

QString classifyImportProvider(const QString &email, const QString &host)
{
    const QString address = email.toLower();
    const QString server = host.toLower();
    if (address.endsWith(u"@gmail.com") || server.contains(u"gmail"))
        return QStringLiteral("Gmail");
    if (address.endsWith(u"@icloud.com") || address.endsWith(u"@me.com") || address.endsWith(u"@mac.com")
        || server.contains(u"me.com"))
        return QStringLiteral("iCloud");
    return QStringLiteral("IMAP");
}

Account ImportableAccount::makeAccount(qint64 sortOrder) const
{
    const QString kind = provider.toLower();
    EmailProvider recordProvider = EmailProvider::imap;
    QString incoming = imapHost.value_or(placeholderIMAPHost());
    QString outgoing = placeholderSMTPHost();
    if (kind == u"gmail" || kind == u"icloud") {
        const WellKnownProvider &entry = kind == u"gmail" ? WellKnownProvider::gmail() : WellKnownProvider::icloud();
        recordProvider = kind == u"gmail" ? EmailProvider::gmail : EmailProvider::icloud;
        incoming = entry.imapHost;
        outgoing = entry.smtpHost;
    }
    return Account{
        .email = email,
        .displayName = displayName,
        .provider = recordProvider,
        .imapHost = incoming,
        .imapPort = 993,
        .smtpHost = outgoing,
        .smtpPort = 587,
        .sortOrder = sortOrder,
    };
}

} // namespace orvane

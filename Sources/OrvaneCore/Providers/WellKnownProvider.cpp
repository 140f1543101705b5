/*
 * Holds the fixed catalogue of mail services and finds an entry by its identifier or by a mail
 * domain. Each entry is a constant built on first use; all() and domainMapping() copy those
 * constants into a list and a hash, and the two lookups search these and return copies. Adding a
 * service therefore takes three steps: its accessor, its place in all() and its domains in
 * domainMapping(). The text form of the sign-in method is defined once, in toString(), and read
 * back by comparing against it.
 */
#include "OrvaneCore/Providers/WellKnownProvider.h"

namespace orvane {

// wellKnownAuthMethodFromString() depends on these texts, so each must stay distinct, and changing
// one changes which text is accepted back.
QString toString(WellKnownAuthMethod method)
{
    switch (method) {
    case WellKnownAuthMethod::oauth:
        return QStringLiteral("oauth");
    case WellKnownAuthMethod::password:
        return QStringLiteral("password");
    case WellKnownAuthMethod::appSpecificPassword:
        return QStringLiteral("appSpecificPassword");
    }
    // Reached only by a value outside the enumerators, and answers a null string. With no default
    // label, a compiler can warn when a new enumerator has no case.
    return {};
}

// The reverse lookup tries just the methods listed here, so an enumerator left out could be
// written as text but not read back.
QList<WellKnownAuthMethod> allWellKnownAuthMethods()
{
    return {WellKnownAuthMethod::oauth, WellKnownAuthMethod::password, WellKnownAuthMethod::appSpecificPassword};
}

// The comparison is exact and case-sensitive: "oauth" is found, while "OAuth" and an empty text
// give none.
std::optional<WellKnownAuthMethod> wellKnownAuthMethodFromString(const QString &rawValue)
{
    for (WellKnownAuthMethod method : allWellKnownAuthMethods()) {
        if (toString(method) == rawValue)
            return method;
    }
    return std::nullopt;
}

// The initialiser is positional and must follow the field order of the struct: IMAP host and port
// come before SMTP host and port, and swapping the pairs would still compile. The static is built
// once, so the returned reference stays valid until the statics are destroyed at exit.
const WellKnownProvider &WellKnownProvider::gmail()
{
    static const WellKnownProvider value{
        QStringLiteral("gmail"), QStringLiteral("Gmail"),
        QStringLiteral("imap.gmail.com"), 993, QStringLiteral("smtp.gmail.com"), 465,
        true, WellKnownAuthMethod::oauth, QStringLiteral("envelope.fill"), std::nullopt};
    return value;
}

// Port 587 is the mail submission port, where TLS conventionally starts with STARTTLS, whereas 465
// uses TLS from the first byte. useTLS is true for both kinds, so only the port tells them apart
// in an entry.
const WellKnownProvider &WellKnownProvider::outlookMicrosoft()
{
    static const WellKnownProvider value{
        QStringLiteral("outlook"), QStringLiteral("Outlook / Microsoft 365"),
        QStringLiteral("outlook.office365.com"), 993, QStringLiteral("smtp.office365.com"), 587,
        true, WellKnownAuthMethod::oauth, QStringLiteral("envelope.badge.shield.half.filled"), std::nullopt};
    return value;
}

const WellKnownProvider &WellKnownProvider::yahoo()
{
    static const WellKnownProvider value{
        QStringLiteral("yahoo"), QStringLiteral("Yahoo Mail"),
        QStringLiteral("imap.mail.yahoo.com"), 993, QStringLiteral("smtp.mail.yahoo.com"), 465,
        true, WellKnownAuthMethod::oauth, QStringLiteral("envelope.open"), std::nullopt};
    return value;
}

// With appSpecificPassword, the user needs a password generated for this program, so the entry
// carries a note saying where to get one.
const WellKnownProvider &WellKnownProvider::icloud()
{
    static const WellKnownProvider value{
        QStringLiteral("icloud"), QStringLiteral("iCloud Mail"),
        QStringLiteral("imap.mail.me.com"), 993, QStringLiteral("smtp.mail.me.com"), 587,
        true, WellKnownAuthMethod::appSpecificPassword, QStringLiteral("icloud"),
        QStringLiteral("Generate an App Password at https://appleid.apple.com")};
    return value;
}

const WellKnownProvider &WellKnownProvider::aol()
{
    static const WellKnownProvider value{
        QStringLiteral("aol"), QStringLiteral("AOL Mail"),
        QStringLiteral("imap.aol.com"), 993, QStringLiteral("smtp.aol.com"), 465,
        true, WellKnownAuthMethod::appSpecificPassword, QStringLiteral("envelope.open.fill"),
        QStringLiteral("Generate an App Password at https://login.aol.com/account/security")};
    return value;
}

// The advice about an App Password is carried by the note alone; authMethod is plain password,
// unlike the iCloud and AOL entries.
const WellKnownProvider &WellKnownProvider::fastmail()
{
    static const WellKnownProvider value{
        QStringLiteral("fastmail"), QStringLiteral("Fastmail"),
        QStringLiteral("imap.fastmail.com"), 993, QStringLiteral("smtp.fastmail.com"), 465,
        true, WellKnownAuthMethod::password, QStringLiteral("hare"),
        QStringLiteral("Use an App Password from Settings > Privacy & Security > Integrations.")};
    return value;
}

// Both hosts are this machine, where the Bridge program listens, so the unencrypted connection
// does not cross a network. Nothing answers on these ports unless the Bridge is running.
const WellKnownProvider &WellKnownProvider::protonMailBridge()
{
    static const WellKnownProvider value{
        QStringLiteral("protonmail"), QStringLiteral("ProtonMail Bridge"),
        QStringLiteral("127.0.0.1"), 1143, QStringLiteral("127.0.0.1"), 1025,
        false, WellKnownAuthMethod::password, QStringLiteral("lock.shield"),
        QStringLiteral("Requires ProtonMail Bridge to be running on this Mac. Use the Bridge password, not your "
                       "ProtonMail password.")};
    return value;
}

const WellKnownProvider &WellKnownProvider::zoho()
{
    static const WellKnownProvider value{
        QStringLiteral("zoho"), QStringLiteral("Zoho Mail"),
        QStringLiteral("imap.zoho.com"), 993, QStringLiteral("smtp.zoho.com"), 465,
        true, WellKnownAuthMethod::password, QStringLiteral("envelope.badge.person.crop"), std::nullopt};
    return value;
}

// providerForID() searches this list, so an entry missing from it cannot be found by its
// identifier even if a domain maps to it.
const QList<WellKnownProvider> &WellKnownProvider::all()
{
    static const QList<WellKnownProvider> value{gmail(), outlookMicrosoft(), yahoo(), icloud(),
                                                aol(), fastmail(), protonMailBridge(), zoho()};
    return value;
}

// Keys must be lower-case, because providerForDomain() lowers its input before comparing; a key
// with a capital letter would never match.
const QHash<QString, WellKnownProvider> &WellKnownProvider::domainMapping()
{
    // No key is a trailing part of another, so at most one key can end a text.
    static const QHash<QString, WellKnownProvider> value{
        {QStringLiteral("gmail.com"), gmail()},
        {QStringLiteral("googlemail.com"), gmail()},
        {QStringLiteral("outlook.com"), outlookMicrosoft()},
        {QStringLiteral("hotmail.com"), outlookMicrosoft()},
        {QStringLiteral("live.com"), outlookMicrosoft()},
        {QStringLiteral("msn.com"), outlookMicrosoft()},
        {QStringLiteral("microsoft.com"), outlookMicrosoft()},
        {QStringLiteral("office365.com"), outlookMicrosoft()},
        {QStringLiteral("yahoo.com"), yahoo()},
        {QStringLiteral("yahoo.co.uk"), yahoo()},
        {QStringLiteral("yahoo.fr"), yahoo()},
        {QStringLiteral("ymail.com"), yahoo()},
        {QStringLiteral("icloud.com"), icloud()},
        {QStringLiteral("me.com"), icloud()},
        {QStringLiteral("mac.com"), icloud()},
        {QStringLiteral("aol.com"), aol()},
        {QStringLiteral("fastmail.com"), fastmail()},
        {QStringLiteral("fastmail.fm"), fastmail()},
        {QStringLiteral("protonmail.com"), protonMailBridge()},
        {QStringLiteral("proton.me"), protonMailBridge()},
        {QStringLiteral("pm.me"), protonMailBridge()},
        {QStringLiteral("zoho.com"), zoho()},
        {QStringLiteral("zohomail.com"), zoho()},
    };
    return value;
}

// A linear search that returns a copy; an unknown or empty identifier gives none.
std::optional<WellKnownProvider> WellKnownProvider::providerForID(const QString &id)
{
    for (const WellKnownProvider &entry : all()) {
        if (entry.id == id)
            return entry;
    }
    return std::nullopt;
}

std::optional<WellKnownProvider> WellKnownProvider::providerForDomain(const QString &domain)
{
    const QString lowered = domain.toLower();
    const QHash<QString, WellKnownProvider> &mapping = domainMapping();
    // The whole text is tried first with a single hash lookup. This step is needed as well as
    // fast: the loop below skips keys as long as the text itself.
    if (const auto exact = mapping.constFind(lowered); exact != mapping.constEnd())
        return *exact;
    for (auto it = mapping.constBegin(); it != mapping.constEnd(); ++it) {
        const QString &key = it.key();
        // A text no longer than the key has no character in front of it, so this test also keeps
        // the index below from going negative.
        if (lowered.size() <= key.size() || !lowered.endsWith(key))
            continue;
        // For "mail.yahoo.com" and the key "yahoo.com" the index is 14 - 9 - 1 = 4, the ".", so it
        // matches. For "notgmail.com" and "gmail.com" it is 12 - 9 - 1 = 2, a "t", so the search
        // goes on.
        const QChar before = lowered.at(lowered.size() - key.size() - 1);
        if (before == u'.' || before == u'@')
            return it.value();
    }
    return std::nullopt;
}

} // namespace orvane

#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace orvane {

enum class WellKnownAuthMethod {
    oauth,
    password,
    appSpecificPassword,
};

QString toString(WellKnownAuthMethod method);
std::optional<WellKnownAuthMethod> wellKnownAuthMethodFromString(const QString &rawValue);
QList<WellKnownAuthMethod> allWellKnownAuthMethods();

// The built-in catalogue of well-known mail services, so account setup can
// fill in server settings from an address alone. Fixed at build time.
struct WellKnownProvider {
    QString id;
    QString name;
    QString imapHost;
    quint16 imapPort = 0;
    QString smtpHost;
    quint16 smtpPort = 0;
    bool useTLS = true;
    WellKnownAuthMethod authMethod = WellKnownAuthMethod::password;
    QString systemImage;
    std::optional<QString> setupNote;

    static const WellKnownProvider &gmail();
    static const WellKnownProvider &outlookMicrosoft();
    static const WellKnownProvider &yahoo();
    static const WellKnownProvider &icloud();
    static const WellKnownProvider &aol();
    static const WellKnownProvider &fastmail();
    // id "protonmail"; the only entry on loopback, without TLS.
    static const WellKnownProvider &protonMailBridge();
    static const WellKnownProvider &zoho();

    // The eight entries in catalogue order.
    static const QList<WellKnownProvider> &all();
    // Lower-case mail domain -> entry.
    static const QHash<QString, WellKnownProvider> &domainMapping();

    // Exact, case-sensitive match of `id`.
    static std::optional<WellKnownProvider> providerForID(const QString &id);
    // The entry of a mapped domain given as the lower-cased text itself, or
    // as its end after a "." (a subdomain) or an "@" (a whole address). A
    // bare suffix does not count: "notgmail.com" is not Gmail's, so its
    // password never goes to Gmail's servers.
    static std::optional<WellKnownProvider> providerForDomain(const QString &domain);
};

} // namespace orvane

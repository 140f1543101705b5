#pragma once

#include <QString>
#include <QStringList>

namespace orvane {

// OAuth client configuration of the services that sign in with OAuth (Google,
// Microsoft, Yahoo): the user's `oauth-clients.json`, merged with the built-in
// Google and Microsoft clients. There is no cache: every load() reads the
// environment, the file system and the file again.
//
// File shape (whole-line "#" comments allowed):
//   { "gmail": {"client_id": "...", "watch_topic": "..."},
//     "graph": {"client_id": "...", "tenant_id": "..."},
//     "yahoo": {"client_id": "...", "client_secret": "..."} }
// Every section is optional; inside a section client_id (and Yahoo's
// client_secret) is required. Any decode problem discards the whole file.
struct ProviderCredentials {
    QString gmailClientID;
    // Pub/Sub topic for Gmail push; empty when none is configured.
    QString gmailWatchTopic;
    QString graphClientID;
    QString graphTenantID;
    QString yahooClientID;
    QString yahooClientSecret;
    // Both the Google and the Microsoft identifiers are the built-in ones.
    bool usingProductionDefaults = false;

    static const QString &productionGmailClientID();
    static const QString &productionAzureClientID();
    static const QString &productionAzureTenantID();
    static bool hasProductionOAuthApps();

    // $ORVANE_OAUTH_CLIENTS_PATH exactly as set, when it holds more than
    // blanks; otherwise ~/.orvane/oauth-clients.json under the home folder of
    // the password database.
    static QString configFilePath();

    // Never fails: problems are logged (without identifiers or secrets) and
    // answered with the built-in values. Forces the file's mode to 0600.
    static ProviderCredentials load();
    // The built-in values alone.
    static ProviderCredentials defaults();

    // The guide shown to users who want their own OAuth clients.
    static const QString &setupInstructions();

    // Google and Microsoft identifiers present (Yahoo plays no part).
    bool isComplete() const;
    bool hasAnyConfig() const;
    QStringList validationIssues() const;
};

} // namespace orvane

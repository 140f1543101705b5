#pragma once

#include <QString>

#include <optional>

namespace orvane {

// Where the OAuth providers' services live: scheme and host (and a port when
// not the scheme's own), no path and no "/" at the end. The programs use the
// providers' real hosts; a test points them at its own servers, in-process
// with setCurrent() or, for a program it starts, with a JSON file named by
// $ORVANE_PROVIDER_ENDPOINTS:
//
//   { "googleAccounts": "https://127.0.0.1:N", "googleOAuth": "...",
//     "microsoftAuthority": "...", "graph": "...", "gmailAPI": "...",
//     "yahooLogin": "...", "caFile": "/path/ca.pem",
//     "gmailIMAP": "127.0.0.1:N", "gmailSMTP": "...",
//     "microsoftIMAP": "...", "microsoftSMTP": "...",
//     "anthropicAPI": "https://127.0.0.1:N", "openAIAPI": "...", "geminiAPI": "...",
//     "todoistWeb": "https://127.0.0.1:N", "todoistAPI": "...", "updateFeed": "..." }
//
// The file is honoured only when it names every host (the four mail servers,
// the three language-model services, Todoist and the update feed may be left out: they then stay the
// providers' own) and each of them is a loopback address, so a token can never be sent anywhere but to the
// provider that issued it or to a server on this machine.
struct ProviderEndpoints {
    // An IMAP or SMTP server: host name and port.
    struct MailServer {
        QString host;
        quint16 port = 0;
        bool operator==(const MailServer &) const = default;
    };

    // Google's sign-in pages (the authorization endpoint).
    QString googleAccounts;
    // Google's token and revocation endpoints.
    QString googleOAuth;
    // The Microsoft identity platform's authority.
    QString microsoftAuthority;
    // Microsoft Graph, without its version path.
    QString graph;
    // The Gmail REST interface.
    QString gmailAPI;
    // Yahoo's sign-in and token service.
    QString yahooLogin;
    // Google's and Microsoft 365's IMAP and SMTP servers: those a new
    // Google or Microsoft account is given, and those every Google account
    // is reached at. The production values are the catalogue's.
    MailServer gmailIMAP;
    MailServer gmailSMTP;
    MailServer microsoftIMAP;
    MailServer microsoftSMTP;
    // The language-model services' interfaces (their keys travel only to
    // these hosts).
    QString anthropicAPI;
    QString openAIAPI;
    QString geminiAPI;
    // Todoist's sign-in pages and token endpoint (the web host), and its REST
    // interface (the API host).
    QString todoistWeb;
    QString todoistAPI;
    // The site that serves the update feeds.
    QString updateFeed;
    // An extra certificate authority (PEM file) to trust for these hosts;
    // empty for the system's authorities alone.
    QString caFile;

    // The providers' published hosts.
    static ProviderEndpoints production();
    // The file named by $ORVANE_PROVIDER_ENDPOINTS when it is usable,
    // otherwise production(); read on first use and kept.
    static ProviderEndpoints current();
    // Tests: replaces what current() answers for the rest of the process
    // (none: read the environment again on the next call).
    static void setCurrent(std::optional<ProviderEndpoints> endpoints);

    // Reads a file of the form above; none, after a log line, when it cannot
    // be read or names a host that is missing or not a loopback address.
    static std::optional<ProviderEndpoints> fromFile(const QString &path);
    // "localhost", 127.0.0.0/8 or ::1.
    static bool isLoopbackHost(const QString &host);
};

} // namespace orvane

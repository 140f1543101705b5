/*
 * Resolves which hosts the provider code talks to: the published ones, or servers on this machine
 * named by a JSON file. current() answers from one process-wide slot behind a mutex, filling it
 * from the environment on first use, while setCurrent() overwrites or empties that slot.
 * fromFile() begins with production() and overwrites members by walking key tables, so an optional
 * key that is absent keeps its production value. One bad host rejects the whole file, so a caller
 * never gets a half-applied set.
 */
#include "OrvaneCore/Providers/ProviderEndpoints.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Providers/WellKnownProvider.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QUrl>

namespace orvane {

namespace {

ORVANE_LOG_CATEGORY(lcProviderEndpoints, "ProviderEndpoints")

struct Store {
    // Held through the first resolution too, so threads that ask at the same time wait and share
    // one result instead of each reading the file.
    QMutex mutex;
    // Empty means "not resolved yet", which makes current() consult the environment; it does not
    // stand for the production hosts.
    std::optional<ProviderEndpoints> endpoints;
};

// A function-local static is built on first call, and its construction is thread-safe, so the slot
// is usable however early the first caller comes.
Store &store()
{
    static Store instance;
    return instance;
}

// Each host member with its key in the file.
struct HostMember {
    // The key is used both to look up the JSON value and to name the culprit in the log line.
    const char *key;
    QString ProviderEndpoints::*member;
};

// Keys in this table are mandatory. A new one added here makes existing endpoints files that lack
// it be rejected; the optional table does not have that effect.
constexpr HostMember hostMembers[] = {
    {"googleAccounts", &ProviderEndpoints::googleAccounts},
    {"googleOAuth", &ProviderEndpoints::googleOAuth},
    {"microsoftAuthority", &ProviderEndpoints::microsoftAuthority},
    {"graph", &ProviderEndpoints::graph},
    {"gmailAPI", &ProviderEndpoints::gmailAPI},
    {"yahooLogin", &ProviderEndpoints::yahooLogin},
};

// Hosts a file may leave out; named, each must still be an https loopback
// address.
constexpr HostMember optionalHostMembers[] = {
    {"anthropicAPI", &ProviderEndpoints::anthropicAPI},
    {"openAIAPI", &ProviderEndpoints::openAIAPI},
    {"geminiAPI", &ProviderEndpoints::geminiAPI},
    {"todoistWeb", &ProviderEndpoints::todoistWeb},
    {"todoistAPI", &ProviderEndpoints::todoistAPI},
    {"updateFeed", &ProviderEndpoints::updateFeed},
};

bool isLoopbackBase(const QString &base)
{
    const QUrl url(base, QUrl::StrictMode);
    return !base.isEmpty() && url.isValid() && url.scheme() == QLatin1String("https") && url.path().isEmpty()
           && ProviderEndpoints::isLoopbackHost(url.host());
}

struct ServerMember {
    const char *key;
    ProviderEndpoints::MailServer ProviderEndpoints::*member;
};

// These entries are optional in the file and hold "host:port" text without a scheme, so they go
// through loopbackServer() and not isLoopbackBase().
constexpr ServerMember serverMembers[] = {
    {"gmailIMAP", &ProviderEndpoints::gmailIMAP},
    {"gmailSMTP", &ProviderEndpoints::gmailSMTP},
    {"microsoftIMAP", &ProviderEndpoints::microsoftIMAP},
    {"microsoftSMTP", &ProviderEndpoints::microsoftSMTP},
};

// "host:port" with a loopback host and a port from 1 to 65535.
std::optional<ProviderEndpoints::MailServer> loopbackServer(const QString &text)
{
    // Splitting at the last colon keeps an IPv6 host whole: "::1:1143" gives "::1" and 1143. A
    // result of -1 means no colon, and 0 means an empty host; both are refused.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return std::nullopt;
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    const QString host = text.left(colon);
    // The range is checked before the cast to quint16, which would otherwise wrap: 70000 would
    // turn into port 4464.
    if (!ok || port == 0 || port > 65535 || !ProviderEndpoints::isLoopbackHost(host))
        return std::nullopt;
    return ProviderEndpoints::MailServer{host, quint16(port)};
}

ProviderEndpoints fromEnvironment()
{
    const QString path = qEnvironmentVariable("ORVANE_PROVIDER_ENDPOINTS");
    // A variable that is unset, empty or only blanks selects the production hosts without a log
    // line. The trimmed text serves this test alone; the path is opened as it was set.
    if (path.trimmed().isEmpty())
        return ProviderEndpoints::production();
    if (const std::optional<ProviderEndpoints> endpoints = ProviderEndpoints::fromFile(path)) {
        qCInfo(lcProviderEndpoints) << "Provider hosts read from the endpoints file";
        return *endpoints;
    }
    // Reached when the file was refused; fromFile() has already logged the reason.
    return ProviderEndpoints::production();
}

} // namespace

ProviderEndpoints ProviderEndpoints::production()
{
    ProviderEndpoints endpoints;
    endpoints.googleAccounts = QStringLiteral("https://accounts.google.com");
    endpoints.googleOAuth = QStringLiteral("https://oauth2.googleapis.com");
    endpoints.microsoftAuthority = QStringLiteral("https://login.microsoftonline.com");
    endpoints.graph = QStringLiteral("https://graph.microsoft.com");
    endpoints.gmailAPI = QStringLiteral("https://gmail.googleapis.com");
    endpoints.yahooLogin = QStringLiteral("https://api.login.yahoo.com");
    endpoints.anthropicAPI = QStringLiteral("https://api.anthropic.com");
    endpoints.openAIAPI = QStringLiteral("https://api.openai.com");
    endpoints.geminiAPI = QStringLiteral("https://generativelanguage.googleapis.com");
    endpoints.todoistWeb = QStringLiteral("https://todoist.com");
    endpoints.todoistAPI = QStringLiteral("https://api.todoist.com");
    endpoints.updateFeed = AppConstants::URLs::website();
    // The mail servers come from the catalogue entries, so a change there also changes what
    // production() answers: gmailIMAP is imap.gmail.com with port 993, for instance.
    const WellKnownProvider &google = WellKnownProvider::gmail();
    const WellKnownProvider &microsoft = WellKnownProvider::outlookMicrosoft();
    endpoints.gmailIMAP = {google.imapHost, google.imapPort};
    endpoints.gmailSMTP = {google.smtpHost, google.smtpPort};
    endpoints.microsoftIMAP = {microsoft.imapHost, microsoft.imapPort};
    endpoints.microsoftSMTP = {microsoft.smtpHost, microsoft.smtpPort};
    return endpoints;
}

ProviderEndpoints ProviderEndpoints::current()
{
    // QMutex is not recursive by default, so nothing called while resolving may call current() or
    // setCurrent(); it would deadlock. The result is returned by value, so copies handed out
    // earlier do not follow a later setCurrent().
    QMutexLocker locker(&store().mutex);
    if (!store().endpoints)
        store().endpoints = fromEnvironment();
    return *store().endpoints;
}

void ProviderEndpoints::setCurrent(std::optional<ProviderEndpoints> endpoints)
{
    QMutexLocker locker(&store().mutex);
    store().endpoints = std::move(endpoints);
}

std::optional<ProviderEndpoints> ProviderEndpoints::fromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCCritical(lcProviderEndpoints).noquote()
            << QStringLiteral("Endpoints file unreadable, using the providers' hosts: %1")
                   .arg(privateValue(file.errorString()));
        return std::nullopt;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Text that fails to parse yields a null document, so this one test covers broken JSON as well
    // as a valid top-level array.
    if (!document.isObject()) {
        qCCritical(lcProviderEndpoints) << "Endpoints file is not a JSON object, using the providers' hosts";
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    ProviderEndpoints endpoints = production();
    for (const HostMember &host : hostMembers) {
        // A missing key and a value that is not a string both become an empty string here, which
        // isLoopbackBase() refuses.
        const QString base = object.value(QLatin1String(host.key)).toString();
        if (!isLoopbackBase(base)) {
            qCCritical(lcProviderEndpoints).noquote()
                << QStringLiteral("Endpoints file ignored: \"%1\" is missing or not an https loopback address")
                       .arg(QLatin1String(host.key));
            return std::nullopt;
        }
        endpoints.*(host.member) = base;
    }
    for (const HostMember &host : optionalHostMembers) {
        const QJsonValue value = object.value(QLatin1String(host.key));
        // Only an absent key counts as left out. An explicit null is not undefined: it turns into
        // an empty string below and rejects the file.
        if (value.isUndefined())
            continue;
        if (!isLoopbackBase(value.toString())) {
            qCCritical(lcProviderEndpoints).noquote()
                << QStringLiteral("Endpoints file ignored: \"%1\" is not an https loopback address")
                       .arg(QLatin1String(host.key));
            return std::nullopt;
        }
        endpoints.*(host.member) = value.toString();
    }
    for (const ServerMember &server : serverMembers) {
        const QJsonValue value = object.value(QLatin1String(server.key));
        if (value.isUndefined())
            continue;
        // A bare number such as 1143 is not a string, so it converts to empty text, has no colon
        // and rejects the file.
        const std::optional<MailServer> loopback = loopbackServer(value.toString());
        if (!loopback) {
            qCCritical(lcProviderEndpoints).noquote()
                << QStringLiteral("Endpoints file ignored: \"%1\" is not a loopback host and port")
                       .arg(QLatin1String(server.key));
            return std::nullopt;
        }
        endpoints.*(server.member) = *loopback;
    }
    endpoints.caFile = object.value(QLatin1String("caFile")).toString();
    return endpoints;
}

bool ProviderEndpoints::isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || host == QLatin1String("::1"))
        return true;
    // Four parts are required, so short forms such as "127.1" and names such as
    // "127.0.0.1.example.com" (six parts) are refused.
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        // toInt() accepts a leading sign, so the first character must be a digit: "127.0.0.+1"
        // fails. The isEmpty() test has to stay ahead of front(), which needs a non-empty string.
        if (!ok || value < 0 || value > 255 || part.isEmpty() || !part.front().isDigit())
            return false;
    }
    // The first part is compared as text, so "0127" is refused although it parses as 127.
    return parts.front() == QLatin1String("127");
}

} // namespace orvane

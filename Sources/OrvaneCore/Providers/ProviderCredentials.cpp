/*
 * Builds the OAuth client settings the program signs in with from a JSON file that may hold "#"
 * comment lines. load() finds the path, tightens the file's mode, reads the text, drops the
 * comment lines, decodes the rest into a RawConfig and merges that over defaults(). Decoding
 * problems travel as DecodeError and end inside load(), which logs them and answers the defaults
 * instead. isComplete(), hasAnyConfig() and validationIssues() then judge the merged result.
 */
#include "OrvaneCore/Providers/ProviderCredentials.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Foundation/JsonMember.h"
#include "OrvaneCore/Logging/Log.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>

namespace orvane {

ORVANE_LOG_CATEGORY(lcProviderCredentials, "ProviderCredentials")

namespace {

// The Google installed-application client-id domain.
constexpr char kGoogleClientDomain[] = ".apps.googleusercontent.com";

// Carries a failure from any decoding step to the one handler in load(). It has no standard
// exception base, so only a handler naming this type (or a catch-all) stops it.
struct DecodeError {
    QString message;
};

// Decoded file, before merging with the built-in values.
struct RawConfig {
    struct GmailEntry {
        QString clientID;
        std::optional<QString> watchTopic;
    };
    struct GraphEntry {
        QString clientID;
        std::optional<QString> tenantID;
    };
    struct YahooEntry {
        QString clientID;
        QString clientSecret;
    };
    // An unset entry makes merge() leave that provider's defaults alone. A set one is looked into
    // even when its client ID is empty.
    std::optional<GmailEntry> gmail;
    std::optional<GraphEntry> graph;
    std::optional<YahooEntry> yahoo;
};

// Messages name keys, never values: values may be identifiers or secrets.
QString requiredString(const QJsonObject &object, const QString &section, const QString &key)
{
    // The first handler reports a missing key, the second a value of another type. Throwing from
    // either abandons the whole file, not just this section.
    return jsonmember::required<QString>(
        object, key,
        [&] { throw DecodeError{QStringLiteral("Missing key \"%1\" in section \"%2\"").arg(key, section)}; },
        [&](const QJsonValue &) {
            throw DecodeError{QStringLiteral("Key \"%1\" in section \"%2\" is not a string").arg(key, section)};
        });
}

std::optional<QString> optionalString(const QJsonObject &object, const QString &section, const QString &key)
{
    return jsonmember::optional<QString>(object, key, [&](const QJsonValue &) {
        throw DecodeError{QStringLiteral("Key \"%1\" in section \"%2\" is not a string").arg(key, section)};
    });
}

// An empty result means the section is left out, which is allowed; decode() then skips its
// required keys too.
std::optional<QJsonObject> section(const QJsonObject &top, const QString &name)
{
    return jsonmember::optional<QJsonObject>(top, name, [&](const QJsonValue &) {
        throw DecodeError{QStringLiteral("Section \"%1\" is not an object").arg(name)};
    });
}

RawConfig decode(const QByteArray &bytes)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // The offset counts bytes in the text left after comment lines were dropped. With a first line
    // "# x", it is 4 less than the position in the file.
    if (parseError.error != QJsonParseError::NoError)
        throw DecodeError{QStringLiteral("The file is not valid JSON (%1 at offset %2)")
                              .arg(parseError.errorString())
                              .arg(parseError.offset)};
    // An array is valid JSON too, so a clean parse alone does not prove there are sections to look
    // up.
    if (!document.isObject())
        throw DecodeError{QStringLiteral("The file's top level is not a JSON object")};
    const QJsonObject top = document.object();

    RawConfig raw;
    const QString gmail = QStringLiteral("gmail");
    const QString graph = QStringLiteral("graph");
    const QString yahoo = QStringLiteral("yahoo");
    const QString clientID = QStringLiteral("client_id");
    if (const auto object = section(top, gmail))
        raw.gmail = RawConfig::GmailEntry{requiredString(*object, gmail, clientID),
                                          optionalString(*object, gmail, QStringLiteral("watch_topic"))};
    if (const auto object = section(top, graph))
        raw.graph = RawConfig::GraphEntry{requiredString(*object, graph, clientID),
                                          optionalString(*object, graph, QStringLiteral("tenant_id"))};
    // Yahoo needs both keys: a section with only "client_id" fails the whole file.
    if (const auto object = section(top, yahoo))
        raw.yahoo = RawConfig::YahooEntry{requiredString(*object, yahoo, clientID),
                                          requiredString(*object, yahoo, QStringLiteral("client_secret"))};
    return raw;
}

// Covers line feed, vertical tab, form feed and carriage return (0x0A to 0x0D), next line, and the
// Unicode line and paragraph separators.
bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// The tab is named because Unicode files it under control characters, not space separators; a
// no-break space is covered by the category.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c.category() == QChar::Separator_Space;
}

// Drops whole-line comments: lines whose first non-blank character is "#".
// A "#" after other text stays (and then breaks the JSON, as it should).
QString stripCommentLines(const QString &text)
{
    QStringList kept;
    qsizetype start = 0;
    // Runs one step past the last character, so the end of the text closes the last line as a
    // break would. For "# x\n{}", the line closed at 3 is dropped and "{}", closed at 6, is kept.
    // "\r\n" counts as two breaks and leaves an extra empty line, which JSON ignores between
    // tokens.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text.at(i)))
            continue;
        const QStringView line = QStringView(text).mid(start, i - start);
        qsizetype first = 0;
        while (first < line.size() && isBlank(line.at(first)))
            ++first;
        // The length test comes first because a blank or empty line has no character at `first`;
        // such lines are kept.
        if (first >= line.size() || line.at(first) != u'#')
            kept.append(line.toString());
        start = i + 1;
    }
    return kept.join(u'\n');
}

// Lays the file's values over the defaults. An empty client ID for Gmail or Graph keeps the
// default, but a watch topic or tenant that is present replaces it even when empty. So a graph
// section with client_id "" and tenant_id "abc" changes only the tenant. Yahoo's pair is taken as
// given, because defaults() sets no Yahoo client.
ProviderCredentials merge(const RawConfig &raw)
{
    ProviderCredentials credentials = ProviderCredentials::defaults();
    if (raw.gmail) {
        if (!raw.gmail->clientID.isEmpty())
            credentials.gmailClientID = raw.gmail->clientID;
        if (raw.gmail->watchTopic)
            credentials.gmailWatchTopic = *raw.gmail->watchTopic;
    }
    if (raw.graph) {
        if (!raw.graph->clientID.isEmpty())
            credentials.graphClientID = raw.graph->clientID;
        if (raw.graph->tenantID)
            credentials.graphTenantID = *raw.graph->tenantID;
    }
    if (raw.yahoo) {
        credentials.yahooClientID = raw.yahoo->clientID;
        credentials.yahooClientSecret = raw.yahoo->clientSecret;
    }
    // Worked out again, since the file may have replaced either ID. A file that merely repeats
    // both production IDs still counts as using them; tenant and Yahoo values play no part.
    credentials.usingProductionDefaults = ProviderCredentials::hasProductionOAuthApps()
        && credentials.gmailClientID == ProviderCredentials::productionGmailClientID()
        && credentials.graphClientID == ProviderCredentials::productionAzureClientID();
    return credentials;
}

void logPermissionProblem(const QString &description)
{
    qCCritical(lcProviderCredentials).noquote()
        << QStringLiteral("Could not verify/fix credentials file permissions: %1").arg(privateValue(description));
}

// The file may hold a client secret: only its owner may read it.
void enforcePrivateMode(const QByteArray &path)
{
    // Each failure here is logged and no more, so load() goes on to read the file whatever its
    // mode. The error text is taken from errno before the logging code runs and could change it.
    struct stat info {};
    if (::stat(path.constData(), &info) != 0) {
        logPermissionProblem(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // A directory keeps its mode: 0600 would take away the search bit needed to enter it.
    if (S_ISDIR(info.st_mode))
        return;
    // The mask drops the file-type bits and keeps the permission, set-ID and sticky bits, so a
    // regular file's 0100644 compares as 0644 and is changed. The match is exact: a stricter 0400
    // is also set to 0600.
    if ((info.st_mode & 07777) == 0600)
        return;
    if (::chmod(path.constData(), 0600) != 0) {
        logPermissionProblem(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    qCInfo(lcProviderCredentials) << "Fixed credentials file permissions to 0600";
}

} // namespace

// The Linux build carries no OAuth client of its own: each installation
// names its clients in the file, so an identifier is never built in.
const QString &ProviderCredentials::productionGmailClientID()
{
    static const QString value;
    return value;
}

const QString &ProviderCredentials::productionAzureClientID()
{
    static const QString value;
    return value;
}

const QString &ProviderCredentials::productionAzureTenantID()
{
    static const QString value = QStringLiteral("common");
    return value;
}

bool ProviderCredentials::hasProductionOAuthApps()
{
    return !productionGmailClientID().isEmpty() && !productionAzureClientID().isEmpty();
}

QString ProviderCredentials::configFilePath()
{
    // Trimming serves only the test: a variable holding nothing but blanks counts as unset, while
    // any other value is used unchanged, outer blanks included.
    const QString fromEnvironment = qEnvironmentVariable("ORVANE_OAUTH_CLIENTS_PATH");
    if (!fromEnvironment.trimmed().isEmpty())
        return fromEnvironment;
    // The home the onboarding banner writes the template under: $HOME when
    // it is absolute, as every other file of the program is found.
    return AppPaths::homeDirectory() + QStringLiteral("/.orvane/oauth-clients.json");
}

// Also the base merge() starts from. The watch topic and Yahoo fields are not set here and keep
// their initial values.
ProviderCredentials ProviderCredentials::defaults()
{
    ProviderCredentials credentials;
    credentials.gmailClientID = productionGmailClientID();
    credentials.graphClientID = productionAzureClientID();
    credentials.graphTenantID = productionAzureTenantID();
    credentials.usingProductionDefaults = hasProductionOAuthApps();
    return credentials;
}

ProviderCredentials ProviderCredentials::load()
{
    const QString path = configFilePath();
    const QByteArray nativePath = QFile::encodeName(path);
    struct stat info {};
    // Any failure of stat ends here, an unreachable directory as well as a missing file, and the
    // caller gets the defaults without an exception.
    if (::stat(nativePath.constData(), &info) != 0) {
        qCInfo(lcProviderCredentials).noquote()
            << QStringLiteral("Credentials file not found — using production defaults (hasProductionApps: %1)")
                   .arg(hasProductionOAuthApps() ? QStringLiteral("true") : QStringLiteral("false"));
        return defaults();
    }

    // Comes before the open, so a file its owner could not read, say with mode 0200, can become
    // readable in time.
    enforcePrivateMode(nativePath);

    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw DecodeError{file.errorString()};
        const QByteArray bytes = file.readAll();
        // readAll() has no way to report an error and returns what it got so far; without this
        // check a cut-off file would be decoded.
        if (file.error() != QFileDevice::NoError)
            throw DecodeError{file.errorString()};
        // Stateless makes a sequence cut off at the end of the data an error instead of holding it
        // back for a next call.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The call yields a lazy object, and converting it to QString does the decoding. The named
        // type is therefore needed: hasError() has nothing to report before that.
        const QString text = utf8(bytes);
        if (utf8.hasError())
            throw DecodeError{QStringLiteral("The file is not valid UTF-8")};

        const ProviderCredentials credentials = merge(decode(stripCommentLines(text).toUtf8()));
        // Incomplete credentials are still returned, so a file naming only one provider keeps that
        // provider usable.
        if (credentials.isComplete())
            qCInfo(lcProviderCredentials) << "Credentials loaded successfully";
        else
            qCCritical(lcProviderCredentials) << "Credentials loaded but incomplete";
        return credentials;
    } catch (const DecodeError &error) {
        // One bad entry costs the whole file: sections decoded before it are discarded with the
        // RawConfig.
        qCCritical(lcProviderCredentials).noquote()
            << QStringLiteral("Failed to parse credentials: %1").arg(privateValue(error.message));
        return defaults();
    }
}

bool ProviderCredentials::isComplete() const
{
    return !gmailClientID.isEmpty() && !graphClientID.isEmpty();
}

// Unlike isComplete(), counts Yahoo and is content with one provider: with only a Yahoo client
// this is true and isComplete() false.
bool ProviderCredentials::hasAnyConfig() const
{
    return !gmailClientID.isEmpty() || !graphClientID.isEmpty() || !yahooClientID.isEmpty();
}

// Messages for display, in a fixed order; an empty list means nothing to report. The production
// flag silences the Gmail and Microsoft entries but not Yahoo's, which has no built-in client.
QStringList ProviderCredentials::validationIssues() const
{
    QStringList issues;
    if (gmailClientID.isEmpty() && !usingProductionDefaults)
        issues << QStringLiteral("Gmail Client ID is missing. Gmail sign-in will be unavailable.");
    if (graphClientID.isEmpty() && !usingProductionDefaults)
        issues << QStringLiteral("Microsoft Client ID is missing. Outlook/M365 sign-in will be unavailable.");
    if (yahooClientID.isEmpty())
        issues << QStringLiteral("Yahoo Client ID is missing. Yahoo OAuth sign-in will fall back to app password.");
    return issues;
}

const QString &ProviderCredentials::setupInstructions()
{
    // The lambda runs once, on the first call, so the application name and bundle identifier read
    // then stay in the text for the life of the process.
    static const QString value = [] {
        const QString name = AppConstants::appName();
        const QString bundle = AppConstants::bundleIdentifier();
        // Each entry is one line, and an empty QString gives a blank one. The sample must stay in
        // step with the keys decode() reads; it can omit Yahoo because every section is optional.
        const QStringList lines{
            name + QStringLiteral(" requires credentials to connect Gmail and Microsoft accounts."),
            QString(),
            QStringLiteral("1. CREATE THE CONFIG FILE"),
            QStringLiteral("   mkdir -p ~/.orvane"),
            QStringLiteral("   touch ~/.orvane/oauth-clients.json"),
            QString(),
            QStringLiteral("2. GMAIL (Google Cloud Console)"),
            QStringLiteral("   - Go to https://console.cloud.google.com/apis/credentials"),
            QStringLiteral("   - Create an OAuth 2.0 Client ID (type: iOS)"),
            QStringLiteral("   - Set the bundle ID to: ") + bundle,
            QStringLiteral("   - Copy the Client ID into the config file"),
            QStringLiteral("   - The redirect URI is auto-generated from the reversed Client ID"),
            QString(),
            QStringLiteral("3. MICROSOFT (Azure Portal)"),
            QStringLiteral("   - Go to https://portal.azure.com/#view/Microsoft_AAD_RegisteredApps/ApplicationsListBlade"),
            QStringLiteral("   - Register a new app with \"Accounts in any organizational directory and personal accounts\""),
            QStringLiteral("   - Add a Mobile/Desktop redirect URI: msauth.") + bundle + QStringLiteral("://auth"),
            QStringLiteral("   - Copy the Application (client) ID into the config file"),
            QStringLiteral("   - Use \"common\" as tenant_id for multi-tenant, or your specific tenant ID"),
            QString(),
            QStringLiteral("4. WRITE THE CONFIG"),
            QStringLiteral("   Paste the following example into ~/.orvane/oauth-clients.json, replacing the placeholders:"),
            QString(),
            QStringLiteral("   {"),
            QStringLiteral("       \"gmail\": {"),
            QStringLiteral("           \"client_id\": \"YOUR_GOOGLE_CLIENT_ID") + QLatin1String(kGoogleClientDomain)
                + QStringLiteral("\""),
            QStringLiteral("       },"),
            QStringLiteral("       \"graph\": {"),
            QStringLiteral("           \"client_id\": \"YOUR_AZURE_APP_CLIENT_ID\","),
            QStringLiteral("           \"tenant_id\": \"common\""),
            QStringLiteral("       }"),
            QStringLiteral("   }"),
            QString(),
            QStringLiteral("5. RESTART ") + name.toUpper(),
            QStringLiteral("   The app will pick up the new credentials on next launch."),
        };
        return lines.join(u'\n');
    }();
    return value;
}

} // namespace orvane

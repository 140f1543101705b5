// The Integrations tab's local automation: the API token and the connection
// test, the webhook list, the tool server's status and the snippet that
// connects an AI assistant to it.
#include "OrvaneUI/Settings/IntegrationsSettingsModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Security/APIToken.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneNetwork/HTTP/EphemeralHTTPSession.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"
#include "OrvaneUI/Settings/ToolServerDiscovery.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace orvane {

ORVANE_LOG_CATEGORY(lcIntegrationsTab, "IntegrationsSettingsTab")

namespace {

// A plain GET waits as long as a default URL loader would.
constexpr std::chrono::seconds healthTimeout{60};

} // namespace

// What the agent serves, as its discovery files and its socket say: the
// switch is read by the agent when it starts, so the two may differ until
// it starts again, and the hint says so.
QString IntegrationsSettingsModel::mcpStatusText() const
{
    if (!mcpServerError().isEmpty())
        return u"Error"_s;
    if (mcpServerBoundPort() > 0)
        return u"Running on port "_s + QString::number(mcpServerBoundPort());
    return u"Stopped"_s;
}

QString IntegrationsSettingsModel::mcpStatusColour() const
{
    if (!mcpServerError().isEmpty())
        return u"red"_s;
    if (mcpServerBoundPort() > 0)
        return u"green"_s;
    return u"secondary"_s;
}

QString IntegrationsSettingsModel::mcpStatusHint() const
{
    const bool running = mcpServerBoundPort() > 0;
    if (running && mcpServerEnabled())
        return u"MCP server running. Copy a config snippet above to connect your AI assistant."_s;
    if (running)
        return u"Switched off: the background agent stops serving its tools the next time it starts."_s;
    if (mcpServerEnabled())
        return u"The background agent serves its tools from the next time it starts; then copy a config snippet "
               "to connect your AI assistant."_s;
    return u"Enable MCP Server above, then copy a config snippet to connect your AI assistant."_s;
}

void IntegrationsSettingsModel::refreshToolServerStatus()
{
    orvane::detach(refreshToolServer(), u"IntegrationsSettingsModel.refreshToolServerStatus"_s);
}

orvane::Task<> IntegrationsSettingsModel::refreshToolServer()
{
    QPointer<IntegrationsSettingsModel> self(this);
    const quint64 readNumber = ++m_toolServerReads;
    const ToolServerDiscovery found = co_await ToolServerDiscovery::read(ToolServerDiscovery::defaultFolder());
    // A later read has the newer answer.
    if (!self || readNumber != self->m_toolServerReads)
        co_return;
    const ToolServerDiscovery shown{quint16(self->mcpServerBoundPort()), self->mcpServerError()};
    if (found == shown)
        co_return;
    UserDefaults &stored = self->defaults();
    if (found.boundPort > 0)
        stored.set(prefkeys::mcpServerBoundPort, int(found.boundPort));
    else
        stored.remove(prefkeys::mcpServerBoundPort);
    if (!found.error.isEmpty())
        stored.set(prefkeys::mcpServerError, found.error);
    else
        stored.remove(prefkeys::mcpServerError);
    self->storedValuesChanged();
}

QString IntegrationsSettingsModel::mcpBridgePath()
{
    // The program would be installed beside the other shared files of the
    // prefix the program runs from (<prefix>/bin/Orvane).
    const QString name = u"orvane-mcp-bridge"_s;
    if (!QCoreApplication::instance())
        return name;
    const QDir bin(QCoreApplication::applicationDirPath());
    return QDir::cleanPath(bin.absoluteFilePath(u"../share/orvane/"_s + name));
}

QString IntegrationsSettingsModel::mcpClientConfigJSON()
{
    // Always through the JSON writer, so a path with quotes or backslashes
    // still gives a snippet that parses; the writer sorts the keys.
    const QJsonObject server{{u"type"_s, u"stdio"_s}, {u"command"_s, mcpBridgePath()}, {u"args"_s, QJsonArray()}};
    const QJsonObject config{{u"mcpServers"_s, QJsonObject{{u"orvane"_s, server}}}};
    return QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Indented));
}

QString IntegrationsSettingsModel::copiedHint(const QString &kind)
{
    if (kind == u"Claude Code"_s)
        return u"Paste into ~/.claude/settings.json under \"mcpServers\", then restart Claude Code."_s;
    return u"Paste into ~/.config/Claude/claude_desktop_config.json under \"mcpServers\", then restart Claude "
           "Desktop."_s;
}

void IntegrationsSettingsModel::copyMCPConfig(const QString &kind)
{
    const QString snippet = mcpClientConfigJSON();
    if (m_services.copyText) {
        m_services.copyText(snippet);
    } else if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(snippet);
    }
    m_copiedMCPConfigKind = kind;
    Q_EMIT copiedMCPConfigKindChanged();
    // Not kept: a second copy starts a second wait, and the first to end
    // clears the confirmation.
    orvane::detach(clearCopiedAfterDelay(), u"IntegrationsSettingsModel.copyMCPConfig"_s);
}

orvane::Task<> IntegrationsSettingsModel::clearCopiedAfterDelay()
{
    QPointer<IntegrationsSettingsModel> self(this);
    const std::shared_ptr<net::ContinuousClock> clock =
        m_services.clock ? m_services.clock : net::ContinuousClock::system();
    try {
        co_await clock->sleep(std::chrono::seconds(2));
    } catch (...) {
        // A sleep that ends early clears the confirmation at once.
    }
    if (!self)
        co_return;
    self->m_copiedMCPConfigKind = QVariant();
    Q_EMIT self->copiedMCPConfigKindChanged();
}

void IntegrationsSettingsModel::generateAPIToken()
{
    QString token;
    token.reserve(64);
    for (int i = 0; i < 32; ++i) {
        // One draw per byte, of which the low byte is kept.
        const auto byte = uint(QRandomGenerator::system()->generate64() & 0xff);
        token += QString::number(byte, 16).rightJustified(2, u'0');
    }
    setApiAuthToken(token);
    // The local servers' item, which they check from their next start. A
    // refused save is not reported (the store logs it): the field shows the
    // new token. Saves run in the order asked, so the latest token is the one
    // that stays.
    const auto save = [](KeychainManager *keychain, QString value) -> orvane::Task<> {
        try {
            if (keychain)
                co_await keychain->save(apitoken::keychainKey(), std::move(value));
        } catch (...) {
        }
    };
    orvane::detach(save(m_services.keychain, token), u"IntegrationsSettingsModel.generateAPIToken"_s);
}

void IntegrationsSettingsModel::setConnectionTestResult(const QVariant &result)
{
    m_connectionTestResult = result;
    Q_EMIT connectionTestResultChanged();
}

void IntegrationsSettingsModel::testConnection()
{
    orvane::detach(runConnectionTest(), u"IntegrationsSettingsModel.testConnection"_s);
}

orvane::Task<> IntegrationsSettingsModel::runConnectionTest()
{
    if (!restAPIEnabled()) {
        setConnectionTestResult(u"Error: API is not enabled."_s);
        co_return;
    }
    // Where the server listens, which a taken port may have moved; else
    // where it was asked to.
    const int port = restAPIListeningPort() > 0 ? restAPIListeningPort() : apiPort();
    const QUrl url(u"http://127.0.0.1:"_s + QString::number(port) + u"/api/health"_s, QUrl::StrictMode);
    if (!url.isValid() || url.port() < 0) {
        setConnectionTestResult(u"Error: Invalid port."_s);
        co_return;
    }
    setConnectionTestResult(u"Testing..."_s);
    QPointer<IntegrationsSettingsModel> self(this);
    // Tests may overlap: each writes its own result, the last to end wins.
    const auto session = std::make_shared<net::EphemeralHTTPSession>(
        net::EphemeralHTTPSession::Timeouts{healthTimeout, healthTimeout});
    QString result;
    try {
        const net::HTTPResponse response = co_await session->get(QNetworkRequest(url));
        const int status = response.statusCode.value_or(0);
        if (status == 200 && self)
            result = u"OK — API responding on port "_s + QString::number(port);
        else
            result = u"Error: HTTP "_s + QString::number(status);
    } catch (...) {
        const QString description = errorDescription(std::current_exception());
        qCCritical(lcIntegrationsTab, "Unhandled error in IntegrationsSettingsTab: %s", qUtf8Printable(description));
        result = u"Error: "_s + description;
    }
    if (self)
        self->setConnectionTestResult(result);
}

void IntegrationsSettingsModel::addWebhookURL()
{
    // Every refusal leaves the list and the field as they are.
    const QString trimmed = m_newWebhookURL.trimmed();
    if (trimmed.isEmpty())
        return;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != u"https"_s)
        return;
    if (m_webhookURLs.contains(trimmed))
        return;
    m_webhookURLs.append(trimmed);
    write(webhookURLsKey(), m_webhookURLs);
    m_newWebhookURL.clear();
    Q_EMIT webhookURLsChanged();
}

void IntegrationsSettingsModel::removeWebhookURL(const QString &url)
{
    m_webhookURLs.removeAll(url);
    write(webhookURLsKey(), m_webhookURLs);
    Q_EMIT webhookURLsChanged();
}

} // namespace orvane

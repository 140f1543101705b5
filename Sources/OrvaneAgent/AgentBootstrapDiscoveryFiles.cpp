// The tool server's discovery files. Other programs read them to find the
// agent's tool server, so their place and bytes are fixed.
#include "OrvaneAgent/AgentBootstrap.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"

#include <QFile>
#include <QFileInfo>

namespace orvane {

ORVANE_LOG_CATEGORY(lcAgentDiscovery, "AgentBootstrap")

namespace {

std::optional<QString> defaultFile(const QString &name)
{
    const std::optional<QString> support = AppPaths::applicationSupportDirectory();
    if (!support)
        return std::nullopt;
    // The product's full name, not the short one the database folder uses.
    return *support + QLatin1Char('/') + AppConstants::appName() + QLatin1Char('/') + name;
}

void writeDiscoveryFile(const std::optional<QString> &target, const QByteArray &content, const char *failureFormat)
{
    if (!target)
        return;
    try {
        // A private temporary file renamed into place: a reader sees the old
        // file or the new one, and the token is never on disk readable by
        // others, even for a moment, even over a file of a wider mode.
        AppPaths::writeFileAtomically(*target, content);
    } catch (const FileSystemError &error) {
        qCCritical(lcAgentDiscovery, failureFormat, qUtf8Printable(error.loggableDescription()));
    }
}

void removeDiscoveryFile(const std::optional<QString> &target)
{
    if (!target)
        return;
    // A file that is not there, or cannot be removed, is no concern here.
    if (QFileInfo(*target).isFile() || QFileInfo(*target).isSymLink())
        QFile::remove(*target);
}

} // namespace

std::optional<QString> AgentBootstrap::defaultMCPPortFilePath()
{
    return defaultFile(QStringLiteral("mcp-port"));
}

std::optional<QString> AgentBootstrap::defaultMCPTokenFilePath()
{
    return defaultFile(QStringLiteral("mcp-token"));
}

void AgentBootstrap::writeMCPPortFile(quint16 port, std::optional<QString> to)
{
    writeDiscoveryFile(to ? to : defaultMCPPortFilePath(), QByteArray::number(port) + '\n',
                       "Failed to write MCP port file: %s");
}

void AgentBootstrap::writeMCPTokenFile(const QString &token, std::optional<QString> to)
{
    writeDiscoveryFile(to ? to : defaultMCPTokenFilePath(), token.toUtf8() + '\n', "Failed to write MCP token file: %s");
}

void AgentBootstrap::removeMCPTokenFile(std::optional<QString> at)
{
    removeDiscoveryFile(at ? at : defaultMCPTokenFilePath());
}

void AgentBootstrap::removeMCPPortFile()
{
    removeDiscoveryFile(defaultMCPPortFilePath());
}

} // namespace orvane

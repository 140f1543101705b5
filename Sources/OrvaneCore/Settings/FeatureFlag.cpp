/*
 * Ties every developer switch to one key string and keeps its Boolean under that key in the
 * standard user defaults. isEnabled, setEnabled and the reverse lookup all get the key from
 * toString, so changing a string there makes values already stored under the old one unreachable.
 */
#include "OrvaneCore/Settings/FeatureFlag.h"

#include "OrvaneCore/Settings/StoredTruthValue.h"
#include "OrvaneCore/Settings/UserDefaults.h"

namespace orvane {

QString toString(FeatureFlag flag)
{
    switch (flag) {
    case FeatureFlag::gmailPushSync:
        return QStringLiteral("feature.gmail_push_sync");
    case FeatureFlag::aiCompose:
        return QStringLiteral("feature.ai_compose");
    case FeatureFlag::mcpServer:
        return QStringLiteral("feature.mcp_server");
    case FeatureFlag::softwareUpdates:
        return QStringLiteral("feature.software_updates");
    }
    return {};
}

QList<FeatureFlag> allFeatureFlags()
{
    return {FeatureFlag::gmailPushSync, FeatureFlag::aiCompose, FeatureFlag::mcpServer,
            FeatureFlag::softwareUpdates};
}

std::optional<FeatureFlag> featureFlagFromString(const QString &rawValue)
{
    // Compares exactly, case included; a flag missing from allFeatureFlags() would never be found
    // here, even with a key in toString.
    for (FeatureFlag flag : allFeatureFlags()) {
        if (toString(flag) == rawValue)
            return flag;
    }
    return std::nullopt;
}

bool isEnabled(FeatureFlag flag)
{
    const std::optional<QVariant> stored = UserDefaults::standard().object(toString(flag));
    if (!stored)
        return true;
    return storedTruthValue(*stored);
}

void setEnabled(FeatureFlag flag, bool enabled)
{
    UserDefaults::standard().set(toString(flag), enabled);
}

} // namespace orvane

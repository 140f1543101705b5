#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace orvane {

// Developer switches kept in the standard user defaults under their raw value.
// A switch reads as on while nothing is stored under its key. Not to be mixed
// up with the user's feature toggles, whose keys begin with "orvane.feature.".
enum class FeatureFlag {
    gmailPushSync,
    aiCompose,
    mcpServer,
    softwareUpdates,
};

// The raw value, which is also the user-defaults key ("feature.ai_compose").
QString toString(FeatureFlag flag);
std::optional<FeatureFlag> featureFlagFromString(const QString &rawValue);
// Every case, in declaration order.
QList<FeatureFlag> allFeatureFlags();

// Read and written in the standard user defaults at the moment of the call.
bool isEnabled(FeatureFlag flag);
void setEnabled(FeatureFlag flag, bool enabled);

} // namespace orvane

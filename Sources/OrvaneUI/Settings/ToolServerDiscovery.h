#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace orvane {

// What the background agent's discovery files say of its tool server, as an
// AI assistant's bridge would find it: the port it published, whether
// the user's own program answers there, and why not.
struct ToolServerDiscovery {
    // The port the server answers on; 0 while it does not run.
    quint16 boundPort = 0;
    // Why the published server cannot be used; empty when it runs or when
    // nothing was published (the agent not started).
    QString error;

    bool operator==(const ToolServerDiscovery &) const = default;

    // The agent's folder for the files: <data home>/Orvane; none without a
    // data home.
    static std::optional<QString> defaultFolder();
    // Reads "mcp-port" and "mcp-token" in `folder` and, when both are sound,
    // tries a connection to the port on the loopback interface and looks
    // whose socket answered, as the bridge does. Never throws.
    static orvane::Task<ToolServerDiscovery> read(std::optional<QString> folder);
};

} // namespace orvane

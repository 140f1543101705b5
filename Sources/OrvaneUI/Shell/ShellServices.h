#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneData/Records/Message.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace orvane {

// The update channel as the menu sees it. Debian installs and updates the
// program through apt, so nothing here may download or run an update: the
// updater answers whether a check can start, and the check itself only reads
// the feed once that exists.
class SoftwareUpdating {
public:
    virtual ~SoftwareUpdating() = default;
    virtual bool canCheckForUpdates() const = 0;
    virtual void startUpdater() = 0;
    virtual void checkForUpdates() = 0;
};

// The updater of a packaged install: no check can start, and asking for one
// only says so in the log.
class PackagedSoftwareUpdater final : public SoftwareUpdating {
public:
    bool canCheckForUpdates() const override { return false; }
    void startUpdater() override;
    void checkForUpdates() override;
};

// Reading an mbox or .eml file into an account's messages, and writing
// messages out as one mbox file. Both fail by throwing.
struct MailboxTransfer {
    // The number of messages stored.
    std::function<orvane::Task<qint64>(QUrl file, QString accountID)> importMessages;
    std::function<void(QList<Message> messages, QUrl file)> exportMessages;
};

} // namespace orvane

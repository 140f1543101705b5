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
// program through apt, so nothing here may download or run an update: a
// check only reads the channel's feed and says what it found.
class SoftwareUpdating {
public:
    virtual ~SoftwareUpdating() = default;
    virtual bool canCheckForUpdates() const = 0;
    virtual void startUpdater() = 0;
    virtual void checkForUpdates() = 0;
};

// The program's form: AppUpdater::shared(), created when the menu first asks.
class AppSoftwareUpdater final : public SoftwareUpdating {
public:
    bool canCheckForUpdates() const override;
    void startUpdater() override;
    void checkForUpdates() override;
};

// Reading an mbox or .eml file into an account's messages, and writing
// messages out as one mbox file. Both fail by throwing.
struct MailboxTransfer {
    // The number of messages stored.
    std::function<orvane::Task<qint64>(QUrl file, QString accountID)> importMessages;
    // Each message with what it holds (its source, or its bodies and the
    // bytes of its attachments).
    std::function<orvane::Task<>(QList<Message> messages, QUrl file)> exportMessages;
};

} // namespace orvane

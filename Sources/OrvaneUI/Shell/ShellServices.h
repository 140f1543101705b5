#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneData/Records/Message.h"

#include <QList>
#include <QMetaObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace orvane {

class AppUpdater;

// The update channel as the menu sees it. Debian installs and updates the
// program through apt, so nothing here may download or run an update: a
// check only reads the channel's feed and says what it found.
class SoftwareUpdating {
public:
    virtual ~SoftwareUpdating() = default;
    virtual bool canCheckForUpdates() const = 0;
    virtual void startUpdater() = 0;
    virtual void checkForUpdates() = 0;
    // Calls `changed` (in `context`'s thread, while it lives) whenever what
    // `canCheckForUpdates` answers may have changed; none where it never does.
    virtual QMetaObject::Connection whenCheckingChanges(QObject *, std::function<void()>) { return {}; }
};

// The program's form: the updater `updater` gives, asked for only when the
// menu first asks; without one there is no feed to check.
class AppSoftwareUpdater final : public SoftwareUpdating {
public:
    explicit AppSoftwareUpdater(std::function<AppUpdater &()> updater) : m_updater(std::move(updater)) {}
    bool canCheckForUpdates() const override;
    void startUpdater() override;
    void checkForUpdates() override;
    QMetaObject::Connection whenCheckingChanges(QObject *context, std::function<void()> changed) override;

private:
    std::function<AppUpdater &()> m_updater;
};

// Reading an mbox or .eml file into an account's messages, and writing
// messages out as one mbox file. Both fail by throwing.
struct MailboxTransfer {
    // The number of messages stored.
    std::function<orvane::Task<qint64>(QUrl file, QString accountID)> importMessages;
    // The messages the ids name (in that order; an id without a row passed
    // over), each with what it holds (its source, or its bodies and the
    // bytes of its attachments).
    std::function<orvane::Task<>(QStringList ids, QUrl file)> exportMessages;
};

} // namespace orvane

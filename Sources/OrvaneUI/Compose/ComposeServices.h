#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/ComposeDraft.h"
#include "OrvaneData/Records/SendIdentity.h"
#include "OrvaneDomain/Outbox/PHIPAPolicy.h"
#include "OrvaneDomain/Pipeline/PipelineServices.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"
#include "OrvaneUI/Compose/ComposeHelpServices.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {
class DraftManaging;
struct ViewServices;
}

namespace orvane::ui {

// What the outbox answered to a finished message.
struct EnqueueOutcome {
    enum class Kind { stored, refused, alreadySent };
    Kind kind = Kind::refused;
    // The stored outbox row.
    std::optional<QString> rowID;
};

// The services a compose window calls, each behind a narrow face so that
// tests can put the real database and outbox, or a double, behind it.
// standard() wires the process's stores and outbox, and the program's engines
// among `engines`; one missing there leaves its service empty.
struct ComposeServices {
    std::shared_ptr<net::ContinuousClock> clock;
    std::function<QDateTime()> now;
    DraftManaging *drafts = nullptr;
    std::function<orvane::Task<QList<SendIdentity>>(QString accountID)> identities;
    std::function<orvane::Task<std::optional<PHIPAAlert>>(QString accountID, ComposeDraft draft)> preflight;
    // Stores the message; with `replacing`, in the place of that queued row.
    std::function<orvane::Task<EnqueueOutcome>(OutgoingMessage message, std::optional<QString> replacing)> enqueue;
    // Empty where no reminders are kept: then a send sets none.
    std::function<orvane::Task<>(QString messageID, std::optional<QString> threadID, QString accountID,
                                 QDateTime deadline)>
        watchForReply;
    // The address book the recipient suggestions search: whether the user was
    // already asked, and the request. Left empty where no address book is
    // wired; then nothing is asked.
    std::function<bool()> contactsAccessDetermined;
    std::function<orvane::Task<bool>()> requestContactsAccess;
    // The private folder (0700) inline images are kept in until the message
    // is handed over or the window closes.
    QString inlineImageFolder;
    // The stored messages, templates, assistant and dictation behind the
    // writing help.
    ComposeHelpServices help;

    static ComposeServices standard(const ViewServices &engines);
};

} // namespace orvane::ui

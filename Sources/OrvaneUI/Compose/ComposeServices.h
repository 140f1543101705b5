#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/ComposeDraft.h"
#include "OrvaneData/Records/SendIdentity.h"
#include "OrvaneDomain/Outbox/PHIPAPolicy.h"
#include "OrvaneDomain/Pipeline/PipelineServices.h"
#include "OrvaneDomain/Repository/CompositionStore.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"
#include "OrvaneUI/Compose/ComposeHelpServices.h"

#include <QDateTime>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {
class AccountRoster;
class DraftManaging;
class EncryptionManager;
class StatusBoard;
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
// standard() wires the program's stores, outbox and engines among `engines`;
// one missing there leaves its service empty (or answering nothing).
struct ComposeServices {
    // The accounts the message may go from; none without a roster.
    QPointer<AccountRoster> accounts;
    // Where a passing error for the main window's banner goes; without one
    // it is not shown.
    QPointer<StatusBoard> statusBoard;
    std::shared_ptr<net::ContinuousClock> clock;
    std::function<QDateTime()> now;
    DraftManaging *drafts = nullptr;
    // The server's copy of the draft row `draftID`, when the row is a draft
    // that came from a server; read before the row is deleted.
    std::function<orvane::Task<std::optional<ServerDraftCopy>>(QString draftID)> serverDraftCopy;
    // Removes that copy from the server for good, once the message it became
    // was handed to the outbox: left there, every other device and webmail
    // still shows a draft of a message already sent. Throws what the server
    // answered.
    std::function<orvane::Task<>(ServerDraftCopy copy)> removeServerDraft;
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
    // The OpenPGP keyring an encrypted message goes through; without one an
    // encrypted send fails and is kept as a draft.
    EncryptionManager *encryption = nullptr;
    // The private folder (0700) inline images are kept in until the message
    // is handed over or the window closes.
    QString inlineImageFolder;
    // The stored messages, templates, assistant and dictation behind the
    // writing help.
    ComposeHelpServices help;

    static ComposeServices standard(const ViewServices &engines);
};

} // namespace orvane::ui

#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Mail/MessageFlag.h"
#include "OrvaneCore/Mail/UndoableAction.h"
#include "OrvaneDomain/Accounts/AccountTaskHandle.h"
#include "OrvaneDomain/Actions/UndoOffer.h"
#include "OrvaneDomain/Propagation/ServerPropagation.h"
#include "OrvaneDomain/Repository/MessageRepositoryInterfaces.h"
#include "OrvaneDomain/Repository/ServerLocation.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class AccountManager;
class DatabaseManager;
class MessageChanges;
struct MessageChange;
class MessageStateStore;
class MessageStore;
struct Message;

// Why a message action did not happen. `notFound`: no stored message has the
// id; `refused`: the action cannot be carried out as asked (a folder the
// account does not have, a snooze moment already past, a label the server
// cannot hold). Nothing was changed, here or on a server.
class MessageActionError : public OrvaneError {
public:
    enum class Kind { notFound, refused };

    MessageActionError(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}
    static MessageActionError notFound(const QString &id) { return {Kind::notFound, QStringLiteral("Message not found: ") + id}; }
    static MessageActionError refused(QString reason) { return {Kind::refused, std::move(reason)}; }

    Kind kind() const { return m_kind; }
    QString description() const override { return m_text; }
    QString domain() const override { return QStringLiteral("OrvaneDomain.MessageActionError"); }
    int code() const override { return int(m_kind); }

private:
    Kind m_kind;
    QString m_text;
};

// What a caller asks of an action besides the change itself.
struct ActionOptions {
    // Offered for undo: the window's actions are; the rules' are not (they
    // run in the background and would take the offer of the user's own last
    // change), and a client of the local servers undoes by asking again.
    bool offerUndo = false;
    // An archive or delete made in the list of one server folder acts on the
    // copy there when the message lies in others too (FolderCopies::
    // actedFolder); none: on the whole message.
    std::optional<QString> actedFolder;
    // A move into a named folder is first checked against the account's
    // folders on its server. A rule's move is not: it runs inside the sync
    // pass, which holds the account's connection the listing needs, and
    // its folder was picked from that list when the rule was made; a server
    // that refuses the move has it dropped and the row put back.
    bool checkFolder = true;
};

// One mirror of an action to the servers, running in the background.
struct ServerWork {
    AccountTaskHandle task;
    // Set when the task ends.
    std::shared_ptr<ServerPropagation::Outcome> outcome;
};

// What an action did, for its caller to report.
struct ActionResult {
    // The rows that took the change here.
    QSet<QString> changed;
    // The asked ids that name no stored message.
    QSet<QString> missing;
    // Toggles: the rows that hold the mark after the change.
    QSet<QString> nowSet;
    // The mirrors the action started.
    QList<ServerWork> serverWork;
};

// The message actions of every caller (the window, the rules, the REST API,
// the tool server): read, star, pin, move, copy, archive, trash, spam,
// label, snooze and its wake, set aside, done and back to the inbox, with
// the undo of the last one offered and the mirror of each to the mail
// servers. Each action changes the rows here first, through the
// repository's named writes, which tell the change feed of this store
// (MessageChanges) once they commit, so the lists and counts that listen
// show the change at once, whoever asked; then it starts the server work in
// the background (ServerPropagation) and answers. A caller that must say
// what the servers did awaits serverOutcome().
//
// Each program's root makes one over its store and feed. Main thread only.
class MessageActions : public QObject {
    Q_OBJECT
    // The undo offer as a toast shows it (UndoToastOverlay's `offer`).
    Q_PROPERTY(bool hasUndo READ canUndo NOTIFY undoChanged)
    Q_PROPERTY(QString undoLabel READ undoLabel NOTIFY undoChanged)

public:
    // How long an undo offer stays up.
    static constexpr std::chrono::seconds undoOfferDuration{8};

    // Throws `refused` when one of the messages still waits in the outbox:
    // the outbox sends every row it holds unsent, trashed or not, so such a
    // message moved to the trash would go out all the same. Its own cancel
    // in the outbox takes it back.
    static orvane::Task<> refuseTrashingQueued(DatabaseManager &database, QSet<QString> ids);

    struct Host {
        // The accounts' engines: a copy into a folder, the account's
        // folders a move may go to. None: copies fail, folders are those
        // the stored mail names.
        QPointer<AccountManager> manager;
        // A short notice for the user about a failed change; none: the log
        // line alone.
        std::function<void(QString notice)> notify;
        // These rows went to the trash (the search index forgets them).
        std::function<void(QStringList ids)> trashed;
    };

    // `changes`: the feed of the repository over `database`. `propagation`:
    // where the server mirrors go; none keeps every change local.
    MessageActions(DatabaseManager &database, MessageChanges &changes,
                   std::shared_ptr<ServerPropagation> propagation, Host host, QObject *parent = nullptr);
    ~MessageActions() override;

    // The clock of the undo offer's withdrawal; tests move a manual one.
    void setClock(std::shared_ptr<net::ContinuousClock> clock);
    // The mirror to the servers; none when changes stay local.
    const std::shared_ptr<ServerPropagation> &propagation() const { return m_propagation; }

    // --- Undo: at most one offer, withdrawn undoOfferDuration after it was
    // made unless undone or replaced first, and as soon as a sync pass or
    // another program has taken away every row it would put back.
    UndoOffer &undoOffer() { return m_undoOffer; }
    const std::optional<UndoableAction> &lastUndoableAction() const { return m_undoOffer.action(); }
    bool canUndo() const { return m_undoOffer.action().has_value(); }
    // "Archive 3 messages", "Mark as Read", ...; empty without an offer.
    QString undoLabel() const;
    // Offers `action` for undo; an action a view made through its own writer
    // is offered here too, so Undo always takes back the last one.
    void offerUndo(UndoableAction action) { m_undoOffer.record(std::move(action)); }
    // Withdraws the offer and reverses it, here and on the servers; answers
    // what was undone, none without an offer. Throws the store's error (the
    // offer is gone then).
    orvane::Task<std::optional<UndoableAction>> undo();
    // undo(), started and left to run; a failure goes to the host's notice.
    Q_INVOKABLE void undoLastAction();

    // --- Folder moves. "Archive", "TRASH" and "SPAM" are the account's
    // folders of that role on the server.
    orvane::Task<ActionResult> archive(QSet<QString> ids, ActionOptions options = {});
    orvane::Task<ActionResult> trash(QSet<QString> ids, ActionOptions options = {});
    orvane::Task<ActionResult> markSpam(QSet<QString> ids, ActionOptions options = {});
    // Out of the archive, the trash or spam, back into the inbox.
    orvane::Task<ActionResult> moveToInbox(QSet<QString> ids, ActionOptions options = {});
    // By the folder names a rule uses: "Archive", "TRASH", "SPAM" and "INBOX"
    // for those moves, anything else for moveToFolder.
    orvane::Task<ActionResult> moveByName(QSet<QString> ids, QString folder, ActionOptions options = {});
    // Into one of each account's own server folders, named by its path.
    // Refused (MessageActionError) for an empty name or a folder an account
    // of the rows does not have.
    orvane::Task<ActionResult> moveToFolder(QSet<QString> ids, QString folder, ActionOptions options = {});
    // On an IMAP account a folder serves as a label: the server copies the
    // message there and it stays where it is (FolderCopies::copyInto).
    // Throws the server's refusal.
    orvane::Task<ActionResult> copyToFolder(QString id, QString folder, ActionOptions options = {});

    // --- Marks.
    orvane::Task<ActionResult> setRead(QSet<QString> ids, bool read, ActionOptions options = {});
    orvane::Task<ActionResult> setStarred(QSet<QString> ids, bool starred, ActionOptions options = {});
    // Each row flips on its own; the offer names the new state of the rows
    // that have it.
    orvane::Task<ActionResult> toggleRead(QSet<QString> ids, ActionOptions options = {});
    orvane::Task<ActionResult> toggleStarred(QSet<QString> ids, ActionOptions options = {});
    // Pins stay here: no server keeps them.
    orvane::Task<ActionResult> togglePinned(QSet<QString> ids, ActionOptions options = {});
    // Adds a label to the message, here and on its server: a Gmail account's
    // label (its folder), an IMAP keyword elsewhere. Refused for a label the
    // server cannot hold. A label the row has already changes nothing.
    orvane::Task<ActionResult> applyLabel(QString id, QString label);
    // The row's labels replaced whole; they stay here.
    orvane::Task<ActionResult> setLabels(QString id, QStringList labels);

    // --- Set aside, done and back to the inbox; they stay here.
    orvane::Task<ActionResult> setAside(QSet<QString> ids, ActionOptions options = {});
    orvane::Task<ActionResult> markDone(QSet<QString> ids, ActionOptions options = {});
    orvane::Task<ActionResult> returnToInbox(QSet<QString> ids, ActionOptions options = {});

    // --- Snooze: hidden until `until` and read, here and on the server.
    // Refused for a moment that is not ahead.
    orvane::Task<ActionResult> snooze(QString id, QDateTime until);
    // The wake pass: the snoozed mail whose moment has come is back and
    // unread, here and on the servers. Answers the rows woken. Throws the
    // store's error.
    orvane::Task<QStringList> wakeSnoozed();

    // --- Server work.
    // For a move a view makes through its own writer: the hook that stores
    // the server moves of the written rows to `folder` in that write's
    // transaction, from where each was before the write, answering them into
    // `stored`; empty without a propagation. A program that ends right after
    // the write still sends them at its next start.
    MessageWriting::AlsoWrite storingMoves(QString folder, std::shared_ptr<QList<PendingServerChange>> stored) const;
    // Sends the moves that hook stored, in a task the program keeps.
    ServerWork sendStoredMoves(QList<PendingServerChange> stored, QString context);
    // Mirrors a flag change a view made through its own writer.
    ServerWork mirrorFlag(QString id, MessageFlag flag, bool value, QString context);
    // Every mirror started in this run, the ended ones included until the
    // next replay tidies them.
    const QList<AccountTaskHandle> &serverTasks() const { return m_serverTasks; }
    // Asks every mirror to stop and forgets them; waits for none.
    void cancelServerWork();
    // Tries the account's stored server changes again, in a kept task.
    void replay(const QString &accountID);
    // Once the action's mirrors have ended: what the servers did with it.
    static orvane::Task<ServerPropagation::Outcome> serverOutcome(ActionResult result);

Q_SIGNALS:
    // The undo offer was made, replaced or withdrawn.
    void undoChanged();
    // An undo changed these rows back here.
    void undoApplied(const QStringList &ids);
    void serverTasksChanged();

private:
    enum class MoveKind { archive, trash, spam, inbox };
    orvane::Task<ActionResult> move(MoveKind kind, QSet<QString> ids, ActionOptions options);
    // Withdraws the offer once none of its rows is stored any longer, when
    // `change`, a write not made here, touched them.
    void withdrawOfferIfGone(const MessageChange &change);
    orvane::Task<ActionResult> setMark(QSet<QString> ids, MessageFlag flag, bool value, ActionOptions options);
    orvane::Task<ActionResult> toggleMark(QSet<QString> ids, MessageFlag flag, ActionOptions options);
    // One write of the state store per stored row of `ids`, in turn.
    using RowWrite = std::function<orvane::Task<>(MessageStateStore &state, QString id)>;
    orvane::Task<ActionResult> eachRow(QSet<QString> ids, RowWrite write);
    // The stored row; MessageActionError::notFound without one.
    orvane::Task<Message> row(QString id);
    // The folder paths an account's server holds, as its engine lists them
    // (or, without a connected engine, as its stored mail names them).
    orvane::Task<QSet<QString>> accountFolders(QString accountID);
    ServerWork keep(std::function<orvane::Task<ServerPropagation::Outcome>(CancellationToken)> work, QString context);
    void keepMove(QSet<QString> ids, QString folder, QHash<QString, ServerLocation> locations, ActionResult *result);
    // Sends the server moves a local move stored in its own write.
    void keepStoredMoves(QList<PendingServerChange> stored, ActionResult *result);
    void keepFlag(QString id, MessageFlag flag, bool value, ActionResult *result);

    DatabaseManager &m_database;
    MessageChanges &m_changes;
    std::unique_ptr<MessageStateStore> m_state;
    std::unique_ptr<MessageStore> m_messages;
    std::shared_ptr<ServerPropagation> m_propagation;
    Host m_host;
    UndoOffer m_undoOffer;
    QList<AccountTaskHandle> m_serverTasks;
};

} // namespace orvane

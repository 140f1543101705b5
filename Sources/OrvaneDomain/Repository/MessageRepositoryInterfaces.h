#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/Repository/MessageBatches.h"

#include "OrvaneData/Records/Attachment.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

struct Message;
enum class FlagColor;

// The narrow faces of the repository's areas that other parts depend on, so
// that a view model or a handler can be given a test double.
// MessageStateStore and CompositionStore are the real implementations.

// The state changes of one message (or one conversation) per call.
class MessageWriting {
public:
    virtual ~MessageWriting() = default;
    // Runs in the change's own transaction, after it, with where the row was
    // on its server before it: what the caller stores there (its server
    // changes) is kept or lost with the change itself.
    using AlsoWrite = MessageBatches::AlsoWrite;
    virtual orvane::Task<> markRead(QString id) = 0;
    virtual orvane::Task<> toggleRead(QString id) = 0;
    // To the value asked for, not the opposite of what is stored: a row
    // that showed an older value than the store turns the way it showed.
    virtual orvane::Task<> setStarred(QString id, bool starred) = 0;
    virtual orvane::Task<> togglePinned(QString id) = 0;
    virtual orvane::Task<> snooze(QString id, QDateTime until) = 0;
    virtual orvane::Task<> trash(QString id, AlsoWrite also = {}) = 0;
    virtual orvane::Task<> archive(QString id, AlsoWrite also = {}) = 0;
    virtual orvane::Task<> markSpamWithLabelRewrite(QString id, AlsoWrite also = {}) = 0;
    virtual orvane::Task<> moveToFolder(QString id, QString folder, AlsoWrite also = {}) = 0;
    virtual orvane::Task<> updateLabels(QString id, QStringList labels) = 0;
    virtual orvane::Task<> setAside(QString id) = 0;
    virtual orvane::Task<> returnSetAsideToInbox(QString id) = 0;
    virtual orvane::Task<> markDone(QString id, bool done) = 0;
    virtual orvane::Task<> muteThread(QString threadID) = 0;
    virtual orvane::Task<> unmuteThread(QString threadID) = 0;
    virtual orvane::Task<> setFlag(QString id, std::optional<FlagColor> flag) = 0;
};

class DraftManaging {
public:
    virtual ~DraftManaging() = default;
    virtual orvane::Task<> insertDraft(Message draft) = 0;
    // Stores the draft with the display names its recipients were given, by
    // address, and the files attached to it, each by the path it is read
    // from; names and files replace those of the draft's last save. Parts
    // of a server's draft that were never downloaded, and inline images,
    // are not among the files and stay as they are.
    virtual orvane::Task<> upsertDraft(Message draft, QHash<QString, QString> recipientNames,
                                       QList<Attachment> files = {}) = 0;
    virtual orvane::Task<> deleteDraft(QString id) = 0;
};

} // namespace orvane

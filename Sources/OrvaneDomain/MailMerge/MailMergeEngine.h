#pragma once

#include "OrvaneDomain/MailMerge/MailMergeTemplate.h"
#include "OrvaneDomain/Repository/CompositionStore.h"

#include "OrvaneCore/Async/Task.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace orvane {

class DatabaseManager;
class OutboxManager;

// Renders one message per recipient row and hands each to the outbox or
// stores it as a draft in the store, both given when it is made and
// outliving it. Runs on the main loop, one row at a time, each outbox or
// database call awaited before the next; it keeps no state between calls.
// Each message goes to the addresses of the row's email value, read as an
// address line ("Ann <ann@example.org>, bob@example.org"); a row that
// names none is skipped by both.
class MailMergeEngine {
public:
    // `drafts`: the repository's, which tells the window of each draft.
    MailMergeEngine(OutboxManager &outbox, CompositionStore &drafts);

    // Every {{ key }} of the row's keys (any case, white space inside the
    // braces allowed) replaced by its value, spliced in as it is: no
    // escaping into the HTML body, no `$1` or `\1` expansion. Keys apply in
    // the row's order; a placeholder without a key stays as written.
    static RenderedMessage render(const MailMergeTemplate &mergeTemplate, const RecipientRow &row);

    // The number of messages the outbox stored. The sender is left to the
    // outbox, which takes the account's own address and name.
    orvane::Task<int> sendAll(MailMergeTemplate mergeTemplate, QList<RecipientRow> recipients, QString accountID,
                              std::optional<QDateTime> scheduledFor = std::nullopt);
    // The number of drafts stored; the first failed insert ends the run with
    // its error, the drafts before it staying stored.
    orvane::Task<int> saveDrafts(MailMergeTemplate mergeTemplate, QList<RecipientRow> recipients, QString accountID);

private:
    OutboxManager &m_outbox;
    CompositionStore &m_drafts;
};

} // namespace orvane

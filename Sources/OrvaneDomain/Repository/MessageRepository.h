#pragma once

#include "OrvaneDomain/Repository/AccountStore.h"
#include "OrvaneDomain/Repository/AttachmentDownloader.h"
#include "OrvaneDomain/Repository/CompositionStore.h"
#include "OrvaneDomain/Repository/ContactDirectory.h"
#include "OrvaneDomain/Repository/MailAnalytics.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/MessageSearch.h"
#include "OrvaneDomain/Repository/MessageStateStore.h"
#include "OrvaneDomain/Repository/MessageStore.h"
#include "OrvaneDomain/Repository/RepositoryMaintenance.h"
#include "OrvaneDomain/Repository/ThreadStore.h"
#include "OrvaneDomain/Repository/WorkflowStore.h"

namespace orvane {

class AppLifecycle;
class AttachmentCache;
class DatabaseManager;

// The one query and mutation store over the mail tables for everything
// above the sync engine, reached by area.
//
// It keeps no state: every operation is one (or, where noted, a few) calls of
// the database manager's read or write, each a snapshot or a transaction of
// its own, and answers value records. Nothing is cached between calls. Every
// outside value is bound as a statement argument; label, folder and search
// text used in LIKE is escaped; full-text queries are built from quoted
// prefix terms. Failures of the database layer reach the caller unchanged;
// the operations documented as never failing answer their default instead.
//
// Changes touch the local database only. Mirroring them to the mail servers
// is the caller's work; the one operation that talks to a server is the
// on-demand attachment download.
//
// The work is done by one small class per area (messages and folders, state,
// search, attachment download, contacts, composition, accounts, analytics,
// workflow, threads, maintenance), each holding only the database access and
// collaborators it needs. This class owns one of each, all over the store,
// attachment cache and lifecycle it is made with, which outlive it; callers
// take the area they use. It owns the feed its areas tell the rows they wrote
// on (changes()); the writers over the same store outside the areas are
// handed that feed, and the views listen to it.
class MessageRepository final {
public:
    MessageRepository(DatabaseManager &database, AttachmentCache &attachments, AppLifecycle &lifecycle);

    MessageRepository(const MessageRepository &) = delete;
    MessageRepository &operator=(const MessageRepository &) = delete;

    MessageChanges &changes() { return m_changes; }
    MessageStore &messages() { return m_messages; }
    MessageStateStore &state() { return m_state; }
    MessageSearch &search() { return m_search; }
    AttachmentDownloader &attachmentDownloads() { return m_attachmentDownloads; }
    ContactDirectory &contacts() { return m_contacts; }
    CompositionStore &composition() { return m_composition; }
    AccountStore &accounts() { return m_accounts; }
    MailAnalytics &analytics() { return m_analytics; }
    WorkflowStore &workflow() { return m_workflow; }
    ThreadStore &threads() { return m_threads; }
    RepositoryMaintenance &maintenance() { return m_maintenance; }
    // The cache its attachment downloads keep their bytes in.
    AttachmentCache &attachmentCache() { return m_attachmentCache; }

private:
    AttachmentCache &m_attachmentCache;
    // Before the areas, which are handed it.
    MessageChanges m_changes;
    MessageStore m_messages;
    MessageStateStore m_state;
    MessageSearch m_search;
    AttachmentDownloader m_attachmentDownloads;
    ContactDirectory m_contacts;
    CompositionStore m_composition;
    AccountStore m_accounts;
    MailAnalytics m_analytics;
    WorkflowStore m_workflow;
    ThreadStore m_threads;
    RepositoryMaintenance m_maintenance;
};

} // namespace orvane

/*
 * Builds the palette's entries: a fixed set made on the spot, and message and contact entries made
 * from a database search. Each entry carries a closure that does its work when the row is chosen.
 * The closures copy what they need out of the services and hold the session and the selection by
 * guarded pointers, so an entry that outlives either one does nothing. The database path runs from
 * the trimmed query through quickSearch() to the entry builders; a missing store or a logged
 * failure ends as empty lists.
 */
#include "OrvaneUI/Search/PaletteEntries.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/ComposeContext.h"
#include "OrvaneDomain/App/AccountRoster.h"
#include "OrvaneDomain/App/MessageSelection.h"
#include "OrvaneUI/Search/SearchStore.h"
#include "OrvaneUI/Shell/ViewSession.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace orvane::ui {

ORVANE_LOG_CATEGORY(lcSearch, "Search")

namespace {

using Category = SearchResult::Category;

// The id gets a prefix, as in "action.compose". The other kinds of entry use prefixes of their
// own, so an account and a message with the same raw id stay two different entries in one list.
SearchResult action(QString id, QString title, QString subtitle, QString icon, std::function<void()> run)
{
    return {u"action."_s + id, std::move(title), std::move(subtitle), std::move(icon), Category::action,
            std::move(run)};
}

// A command on the selection, started and left to run.
std::function<void()> paletteCommand(const ViewServices &services, MailCommand command)
{
    // Copies only the one function and the command. The services come in by reference and may be
    // gone by the time the row is chosen.
    return [run = services.runMailCommand, command] {
        if (run)
            run(command);
    };
}

// One mailbox row. The tag and the selection are separate because two rows may lead to the same
// view: Inbox and All Inboxes both select ALL_INBOXES but need different ids.
struct Mailbox {
    QString name;
    // The entry's id keeps this name.
    QString tag;
    // What the list shows: the unified view the Mailbox menu's item of the
    // same name selects. The bare names are no selection the list knows.
    QString selection;
    QString icon;
};

const QList<Mailbox> &mailboxes()
{
    // Built on first use, then shared. The tags must stay distinct, because a lookup by id stops
    // at the first row that matches.
    static const QList<Mailbox> list{
        {u"All Inboxes"_s, u"ALL_INBOXES"_s, u"ALL_INBOXES"_s, u"tray.2.fill"_s},
        {u"Inbox"_s, u"INBOX"_s, u"ALL_INBOXES"_s, u"tray.fill"_s},
        {u"Sent"_s, u"Sent"_s, u"ALL_SENT"_s, u"paperplane.fill"_s},
        {u"Drafts"_s, u"Drafts"_s, u"ALL_DRAFTS"_s, u"doc.text.fill"_s},
        // There is no archive view of its own: archived mail is in All Mail.
        {u"Archive"_s, u"Archive"_s, u"ALL_MAIL"_s, u"archivebox.fill"_s},
        {u"Trash"_s, u"Trash"_s, u"ALL_TRASH"_s, u"trash.fill"_s},
        {u"Spam"_s, u"Spam"_s, u"ALL_SPAM"_s, u"xmark.shield.fill"_s},
        {u"Starred"_s, u"Starred"_s, u"ALL_PINNED"_s, u"star.fill"_s},
        {u"All Mail"_s, u"All Mail"_s, u"ALL_MAIL"_s, u"envelope.fill"_s},
    };
    return list;
}

// The trimmed query the database builders search for; empty when they
// search nothing.
QString databaseQuery(const QString &query)
{
    // The length is taken before trimming: a single letter stops here, while two blanks pass and
    // are emptied by the trim below. The caller treats both results alike.
    if (query.size() < 2)
        return {};
    return query.trimmed();
}

} // namespace

// The order here is the order within each section on show, since grouping keeps it. With two
// accounts the list has 9 + 2 + 9 = 20 entries.
QList<SearchResult> defaultResults(const PaletteTargets &targets)
{
    const ViewServices &services = targets.services;
    // A guarded copy: it turns null when the session is destroyed, and the shortcuts entry tests
    // it before use.
    const QPointer<ViewSession> session = targets.session;
    // The settings entry falls back to an empty lambda, so its action can be called even when no
    // settings request was given.
    QList<SearchResult> results{
        action(u"compose"_s, u"New Message"_s, u"Compose a new email"_s, u"square.and.pencil"_s,
               [open = services.openCompose] {
                   if (open)
                       open(ComposeContext{});
               }),
        action(u"sync"_s, u"Sync All Accounts"_s, u"Fetch latest mail from all accounts"_s, u"arrow.clockwise"_s,
               [sync = services.syncAllAccounts] {
                   // The sync is a task, and an entry's action must return at once, so the task is
                   // detached instead of awaited.
                   if (sync)
                       detach(sync(), u"palette sync all"_s);
               }),
        action(u"archive"_s, u"Archive Selected"_s, u"Move selected message to archive"_s, u"archivebox"_s,
               paletteCommand(services, MailCommand::archive)),
        action(u"settings"_s, u"Settings"_s, u"Open "_s + AppConstants::appName() + u" preferences"_s,
               u"gearshape"_s, targets.openSettings ? targets.openSettings : std::function<void()>([] {})),
        action(u"shortcuts"_s, u"Keyboard Shortcuts"_s, u"Show all keyboard shortcuts"_s, u"keyboard"_s,
               [session] {
                   if (session)
                       session->toggleKeyboardShortcuts();
               }),
        action(u"delete"_s, u"Delete Selected"_s, u"Move selected message to trash"_s, u"trash"_s,
               paletteCommand(services, MailCommand::trash)),
        action(u"markread"_s, u"Toggle Read / Unread"_s, u"Mark selected message as read or unread"_s,
               u"envelope.open"_s, paletteCommand(services, MailCommand::toggleRead)),
        action(u"star"_s, u"Toggle Star"_s, u"Star or unstar selected message"_s, u"star"_s,
               paletteCommand(services, MailCommand::toggleStar)),
        action(u"spam"_s, u"Mark as Spam"_s, u"Report selected message as spam"_s, u"xmark.shield"_s,
               paletteCommand(services, MailCommand::markAsSpam)),
    };
    const QPointer<MessageSelection> selection = services.selection;
    // Without a roster only the account rows are left out; the actions and mailboxes still appear.
    if (services.accounts) {
        for (const Account &account : services.accounts->accounts()) {
            // Copied into the closure, because the loop's reference to the account ends long
            // before the row is chosen.
            const QString accountID = account.id;
            results.append({u"account."_s + accountID, account.displayName, account.email, u"person.crop.circle"_s,
                            Category::account, [selection, accountID] {
                                if (selection)
                                    selection->setAccountID(accountID);
                            }});
        }
    }
    for (const Mailbox &mailbox : mailboxes()) {
        // The closure takes the view to select, not the tag: choosing "mailbox.Archive" sets the
        // folder path to ALL_MAIL.
        const QString tag = mailbox.selection;
        results.append({u"mailbox."_s + mailbox.tag, mailbox.name, u"Go to "_s + mailbox.name, mailbox.icon,
                        Category::mailbox, [selection, tag] {
                            if (selection)
                                selection->setFolderPath(tag);
                        }});
    }
    return results;
}

namespace {

QList<SearchResult> messageEntries(const QuickSearchResult &found, const ViewServices &services)
{
    const QPointer<MessageSelection> selection = services.selection;
    QList<SearchResult> results;
    // A hit without a subject gets the placeholder; a subject that is present but empty is shown
    // as it is.
    for (const SearchHit &hit : found.messages) {
        const QString messageID = hit.id;
        results.append({u"msg."_s + messageID, hit.subject.value_or(u"(no subject)"_s), hit.fromAddress,
                        u"envelope"_s, Category::message, [selection, messageID] {
                            if (selection)
                                selection->setMessageIDs({messageID});
                        }});
    }
    return results;
}

QList<SearchResult> contactEntries(const QuickSearchResult &found, const ViewServices &services)
{
    // The search gives one hit per pair of address and name: an address
    // written with two names would be two rows of one id, and moving the
    // selection would stop at the first.
    QList<SearchResult> results;
    // Addresses are compared exactly as spelled, just as the ids built from them are, so the rows
    // kept have distinct ids. The first hit for an address supplies the name on show.
    QSet<QString> seen;
    for (const ContactHit &hit : found.contacts) {
        if (seen.contains(hit.email))
            continue;
        seen.insert(hit.email);
        const QString email = hit.email;
        results.append({u"contact."_s + email, hit.name.value_or(email), email, u"person.circle"_s,
                        Category::contact, [search = services.searchMail, email] {
                            // Choosing a contact hands the mail list a query for that sender
                            // instead of changing the selection.
                            if (search)
                                search(u"from:"_s + email);
                        }});
    }
    return results;
}

// The quick search's answer for a query the database builders search; none
// for a query too short or blank, or when the search fails (logged under
// each of `failures`).
orvane::Task<std::optional<QuickSearchResult>> quickSearch(std::shared_ptr<SearchStore> store, QString query,
                                                           QStringList failures)
{
    // The parameters are taken by value, so the coroutine keeps its own store, query and failure
    // texts while it is suspended.
    const QString text = databaseQuery(query);
    if (text.isEmpty() || !store)
        co_return std::nullopt;
    try {
        // Awaited inside the try block. Passing the task on unawaited would let its error surface
        // in the caller, past the handler below.
        co_return co_await store->quickSearch(text, quickSearchLimit);
    } catch (const std::exception &error) {
        // One error is written once per text, so a combined search that fails leaves two lines in
        // the log.
        for (const QString &failure : std::as_const(failures))
            qCCritical(lcSearch).noquote() << failure.arg(errorDescription(error));
    }
    co_return std::nullopt;
}

// The %1 is filled with the error's description when the failure is logged.
const QString messageFailure = u"Message search failed: %1"_s;
const QString contactFailure = u"Contact search failed: %1"_s;

} // namespace

orvane::Task<QList<SearchResult>> searchMessages(std::shared_ptr<SearchStore> store, ViewServices services,
                                                 QString query)
{
    const std::optional<QuickSearchResult> found = co_await quickSearch(store, query, {messageFailure});
    // No answer and an answer without hits both become an empty list, so the caller can't tell a
    // failed search from one that found nothing.
    co_return found ? messageEntries(*found, services) : QList<SearchResult>();
}

orvane::Task<QList<SearchResult>> searchContacts(std::shared_ptr<SearchStore> store, ViewServices services,
                                                 QString query)
{
    const std::optional<QuickSearchResult> found = co_await quickSearch(store, query, {contactFailure});
    co_return found ? contactEntries(*found, services) : QList<SearchResult>();
}

orvane::Task<DatabaseEntries> searchDatabase(std::shared_ptr<SearchStore> store, ViewServices services,
                                             QString query)
{
    const std::optional<QuickSearchResult> found =
        co_await quickSearch(store, query, {messageFailure, contactFailure});
    if (!found)
        co_return {};
    co_return DatabaseEntries{messageEntries(*found, services), contactEntries(*found, services)};
}

} // namespace orvane::ui

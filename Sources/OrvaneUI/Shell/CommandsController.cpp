#include "OrvaneUI/Shell/CommandsController.h"

#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/ComposeContext.h"
#include "OrvaneCore/Mail/TriagePanelTrigger.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/App/AccountRoster.h"
#include "OrvaneDomain/App/MessageSelection.h"
#include "OrvaneDomain/Actions/UndoOffer.h"
#include "OrvaneDomain/Export/MailboxExporter.h"
#include "OrvaneDomain/Import/MailboxImporter.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneIntegration/Updates/AppUpdater.h"
#include "OrvaneUI/Support/UserDefaultsWatcher.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QSysInfo>
#include <QTimer>

using namespace Qt::StringLiterals;

#ifndef ORVANE_FEEDBACK_ADDRESS
#define ORVANE_FEEDBACK_ADDRESS ""
#endif
#ifndef ORVANE_BUILD_NUMBER
#define ORVANE_BUILD_NUMBER ""
#endif

namespace orvane {

ORVANE_LOG_CATEGORY(lcCommands, "Commands")

bool AppSoftwareUpdater::canCheckForUpdates() const
{
    return m_updater && m_updater().canCheckForUpdates();
}

void AppSoftwareUpdater::startUpdater()
{
    if (m_updater)
        m_updater().startUpdater();
}

void AppSoftwareUpdater::checkForUpdates()
{
    if (m_updater)
        m_updater().checkForUpdates();
}

QMetaObject::Connection AppSoftwareUpdater::whenCheckingChanges(QObject *context, std::function<void()> changed)
{
    if (!m_updater)
        return {};
    return QObject::connect(&m_updater().updater(), &UpdateFeedUpdater::checkingChanged, context, std::move(changed));
}

namespace {

using Condition = CommandsController::Condition;
using Command = CommandsController::Command;

Command separator()
{
    return {};
}

// A command on the selection, started and left to run.
Command onSelection(QString id, QString title, QString shortcut, Condition when, MailCommand mail)
{
    return {std::move(id), std::move(title), std::move(shortcut), when,
            [mail](CommandsController &controller) { controller.viewServices().run(mail); }};
}

// A ViewSession operation that takes no argument.
template<typename Call>
Command onSession(QString id, QString title, QString shortcut, Condition when, Call call)
{
    return {std::move(id), std::move(title), std::move(shortcut), when, [call](CommandsController &controller) {
                if (ViewSession *session = controller.session())
                    call(*session);
            }};
}

Command post(QString id, QString title, QString shortcut, Condition when, QLatin1String name)
{
    return {std::move(id), std::move(title), std::move(shortcut), when,
            [name](CommandsController &) { NotificationCenter::defaultCenter().post(QString(name)); }};
}

Command goTo(QString id, QString title, QString shortcut, QString tag)
{
    return {std::move(id), std::move(title), std::move(shortcut), Condition::always,
            [tag](CommandsController &controller) {
                if (MessageSelection *selection = controller.viewServices().selection)
                    selection->setFolderPath(tag);
            }};
}

Command syncAll(QString id, QString title, QString shortcut)
{
    return {std::move(id), std::move(title), std::move(shortcut), Condition::always,
            [](CommandsController &controller) {
                if (const auto &sync = controller.viewServices().syncAllAccounts)
                    orvane::detach(sync(), u"menu sync all"_s);
            }};
}

Command triage(QString id, QString title, QString shortcut, TriagePanelTrigger trigger)
{
    return onSession(std::move(id), std::move(title), std::move(shortcut), Condition::oneSelected,
                     [trigger](ViewSession &session) { session.triggerTriageAction(trigger); });
}

QString orUnknown(const QString &value)
{
    return value.isEmpty() ? u"unknown"_s : value;
}

// The program's own mbox and .eml reader and mbox writer, over the views'
// store, attachment cache and repository, which outlive the views; none
// without them.
MailboxTransfer mailboxFiles(const ViewServices &views)
{
    MailboxTransfer transfer;
    DatabaseManager *const database = views.database;
    AttachmentCache *const attachments = views.attachmentCache;
    MessageRepository *const repository = views.repository;
    if (!database || !attachments || !repository)
        return transfer;
    transfer.importMessages = [database, attachments, repository](QUrl file, QString accountID) -> orvane::Task<qint64> {
        co_return co_await MailboxImporter(*database, *attachments, repository->changes())
            .importMessages(std::move(file), std::move(accountID));
    };
    transfer.exportMessages = [repository](QStringList ids, QUrl file) -> orvane::Task<> {
        co_await MailboxExporter().exportMessages(*repository, std::move(ids),
                                                  file.isLocalFile() ? file.toLocalFile() : file.path());
    };
    return transfer;
}

} // namespace

CommandsController::CommandsController(QObject *parent)
    : CommandsController(UserDefaults::standard(),
                         Services{nullptr, {},
                                  QCoreApplication::applicationVersion(), QStringLiteral(ORVANE_BUILD_NUMBER),
                                  QStringLiteral(ORVANE_FEEDBACK_ADDRESS)},
                         parent)
{
    // The program's mailbox files come with the view services.
    m_usesViewMailbox = true;
}

CommandsController::CommandsController(UserDefaults &defaults, Services services, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_services(std::move(services))
{
    // The program's updater comes with the view services.
    if (!m_services.updater) {
        m_usesViewUpdater = true;
        m_services.updater = std::make_shared<AppSoftwareUpdater>(nullptr);
    }
    m_watcher = std::make_unique<UserDefaultsWatcher>(m_defaults);
    connect(m_watcher.get(), &UserDefaultsWatcher::changed, this, [this] {
        if (UserFeatureFlags::isEnabled(UserFeatureFlag::importExport, m_defaults) != m_importExport)
            rebuildMenus();
    });
    rebuildMenus();
    // Not qGuiApp: a windowless test's application is no QGuiApplication.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::focusWindowChanged, this, &CommandsController::focusWindowChanged);
}

CommandsController::~CommandsController() = default;

QWindow *CommandsController::focusWindow()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::focusWindow() : nullptr;
}

void CommandsController::componentComplete()
{
    updateEnabled();
}

void CommandsController::useServices(ViewServices services)
{
    for (const QMetaObject::Connection &connection : std::as_const(m_serviceConnections))
        disconnect(connection);
    m_serviceConnections.clear();
    m_viewServices = std::move(services);
    if (m_usesViewUpdater)
        m_services.updater = std::make_shared<AppSoftwareUpdater>(m_viewServices.updater);
    if (m_usesViewMailbox)
        m_services.mailbox = mailboxFiles(m_viewServices);
    // "Check for Updates…" is greyed while a check runs, and comes back when
    // it ends, whoever started it.
    if (const QMetaObject::Connection checking =
            m_services.updater->whenCheckingChanges(this, [this]() { updateEnabled(); }))
        m_serviceConnections << checking;
    if (MessageSelection *selection = m_viewServices.selection) {
        m_serviceConnections << connect(selection, &MessageSelection::messageIDsChanged, this,
                                        &CommandsController::updateEnabled)
                             << connect(selection, &QObject::destroyed, this, &CommandsController::updateEnabled,
                                        Qt::QueuedConnection);
    }
    if (UndoOffer *offer = m_viewServices.undoOffer) {
        m_serviceConnections << connect(offer, &UndoOffer::actionChanged, this, &CommandsController::updateEnabled)
                             << connect(offer, &QObject::destroyed, this, &CommandsController::updateEnabled,
                                        Qt::QueuedConnection);
    }
    updateEnabled();
}

void CommandsController::setSession(ViewSession *session)
{
    if (session == m_session.data())
        return;
    m_session = session;
    Q_EMIT sessionChanged();
}

void CommandsController::rebuildMenus()
{
    m_importExport = UserFeatureFlags::isEnabled(UserFeatureFlag::importExport, m_defaults);
    const auto always = Condition::always;
    const auto one = Condition::oneSelected;
    const auto any = Condition::anySelected;

    QList<Command> file{
        Command{u"newMessage"_s, u"New Message"_s, u"Ctrl+N"_s, always,
                [](CommandsController &c) {
                    if (const auto &open = c.viewServices().openCompose)
                        open(ComposeContext{});
                }},
        post(u"saveDraft"_s, u"Save Draft"_s, u"Ctrl+Shift+D"_s, always, orvSaveDraftRequested),
        syncAll(u"syncAllAccounts"_s, u"Sync All Accounts"_s, u"Ctrl+Alt+R"_s),
        separator(),
        onSession(u"searchPalette"_s, u"Search / Command Palette"_s, u"Ctrl+K"_s, always,
                [](ViewSession &session) { session.toggleSearchOverlay(); }),
        separator(),
        post(u"print"_s, u"Print..."_s, u"Ctrl+P"_s, one, orvPrintRequested),
        post(u"exportPDF"_s, u"Export as PDF..."_s, u"Ctrl+Shift+E"_s, one, orvSavePDFRequested),
    };
    if (m_importExport) {
        file << separator()
             << Command{u"importMailbox"_s, u"Import Mailbox..."_s, {}, always,
                        [](CommandsController &c) { Q_EMIT c.importFileRequested(); }}
             << Command{u"exportMBOX"_s, u"Export Selected as MBOX..."_s, {}, any,
                        [](CommandsController &c) { Q_EMIT c.exportFileRequested(); }};
    }
    // The one way out on a desktop without a tray. In the program a quit
    // request is taken as its termination, which closes the store first.
    file << separator()
         << Command{u"quit"_s, u"Quit"_s, u"Ctrl+Q"_s, always, [](CommandsController &) { QCoreApplication::quit(); }};

    // Ctrl+Z after the offer lapsed says why nothing happens.
    Command undo = onSelection(u"undo"_s, u"Undo"_s, u"Ctrl+Z"_s, Condition::undoAvailable, MailCommand::undo);
    undo.refusal = u"Nothing to undo"_s;
    QList<Command> edit{
        undo,
        // Where Linux mail programs keep their settings; the window opens on
        // whichever tab it starts with.
        separator(),
        Command{u"settings"_s, u"Settings…"_s, u"Ctrl+,"_s, always,
                [](CommandsController &c) { Q_EMIT c.settingsWindowRequested(); }},
    };

    QList<Command> view{
        Command{u"toggleSidebar"_s, u"Toggle Sidebar"_s, u"Ctrl+Shift+H"_s, always,
                [](CommandsController &c) { Q_EMIT c.sidebarToggleRequested(); }},
        separator(),
        onSession(u"keyboardShortcuts"_s, u"Keyboard Shortcuts"_s, u"Ctrl+/"_s, always,
                [](ViewSession &session) { session.toggleKeyboardShortcuts(); }),
    };

    QList<Command> message{
        onSelection(u"reply"_s, u"Reply"_s, u"Ctrl+R"_s, one, MailCommand::reply),
        onSelection(u"replyAll"_s, u"Reply All"_s, u"Ctrl+Shift+R"_s, one, MailCommand::replyAll),
        onSelection(u"forward"_s, u"Forward"_s, u"Ctrl+Shift+F"_s, one, MailCommand::forward),
        separator(),
        onSelection(u"archive"_s, u"Archive"_s, u"Ctrl+Meta+A"_s, any, MailCommand::archive),
        // Ctrl+Backspace: a focused text field takes it first to delete a word.
        onSelection(u"delete"_s, u"Delete"_s, u"Ctrl+Backspace"_s, any, MailCommand::trash),
        onSelection(u"markAsSpam"_s, u"Mark as Spam"_s, u"Ctrl+Shift+J"_s, any, MailCommand::markAsSpam),
        separator(),
        onSelection(u"toggleRead"_s, u"Toggle Read / Unread"_s, u"Ctrl+Shift+U"_s, any, MailCommand::toggleRead),
        onSelection(u"toggleStar"_s, u"Toggle Star"_s, u"Ctrl+Shift+L"_s, any, MailCommand::toggleStar),
        separator(),
        onSelection(u"previousMessage"_s, u"Previous Message"_s, u"Ctrl+["_s, always, MailCommand::previousMessage),
        onSelection(u"nextMessage"_s, u"Next Message"_s, u"Ctrl+]"_s, always, MailCommand::nextMessage),
    };

    QList<Command> mailbox{
        goTo(u"allInboxes"_s, u"All Inboxes"_s, u"Ctrl+0"_s, u"ALL_INBOXES"_s),
        separator(),
        goTo(u"goToInbox"_s, u"Go to Inbox"_s, u"Ctrl+1"_s, u"ALL_INBOXES"_s),
        goTo(u"goToSent"_s, u"Go to Sent"_s, u"Ctrl+2"_s, u"ALL_SENT"_s),
        goTo(u"goToDrafts"_s, u"Go to Drafts"_s, u"Ctrl+3"_s, u"ALL_DRAFTS"_s),
        // There is no archive tag of its own.
        goTo(u"goToArchive"_s, u"Go to Archive"_s, u"Ctrl+4"_s, u"ALL_MAIL"_s),
        goTo(u"goToTrash"_s, u"Go to Trash"_s, u"Ctrl+5"_s, u"ALL_TRASH"_s),
        goTo(u"goToSpam"_s, u"Go to Spam"_s, u"Ctrl+6"_s, u"ALL_SPAM"_s),
        goTo(u"goToStarred"_s, u"Go to Starred"_s, u"Ctrl+7"_s, u"ALL_PINNED"_s),
        goTo(u"goToAllMail"_s, u"Go to All Mail"_s, u"Ctrl+8"_s, u"ALL_MAIL"_s),
        goTo(u"goToBundles"_s, u"Go to Bundles"_s, u"Ctrl+9"_s, u"ALL_INBOXES"_s),
        separator(),
        onSelection(u"previousAccount"_s, u"Previous Account"_s, u"Ctrl+Shift+["_s, always,
                    MailCommand::previousAccount),
        onSelection(u"nextAccount"_s, u"Next Account"_s, u"Ctrl+Shift+]"_s, always, MailCommand::nextAccount),
        separator(),
        syncAll(u"synchronizeAllMailboxes"_s, u"Synchronize All Mailboxes"_s, {}),
    };

    QList<Command> ai{
        onSession(u"toggleTriagePanel"_s, u"Toggle AI Triage Panel"_s, u"Ctrl+Shift+T"_s, one,
                [](ViewSession &session) { session.toggleTriagePanel(); }),
        triage(u"summarizeThread"_s, u"Summarize Thread"_s, u"Ctrl+Alt+S"_s, TriagePanelTrigger::summarize),
        triage(u"scorePriority"_s, u"Score Priority"_s, u"Ctrl+Shift+I"_s, TriagePanelTrigger::score),
        separator(),
        triage(u"fullTriage"_s, u"Full Triage"_s, {}, TriagePanelTrigger::fullTriage),
    };

    QList<Command> accounts{
        Command{u"accountsSettings"_s, u"Accounts…"_s, u"Ctrl+Alt+,"_s, always,
                [](CommandsController &c) { c.showAccountsSettings(); }},
        post(u"addAccount"_s, u"Add Account…"_s, u"Ctrl+Alt+A"_s, always, orvAddAccountRequested),
    };

    QList<Command> help{
        Command{u"sendFeedback"_s, u"Send Feedback…"_s, {}, always, [](CommandsController &c) { c.composeFeedback(); }},
        separator(),
        // Asked when the menus are built, like the toggle above.
        Command{u"checkForUpdates"_s, u"Check for Updates…"_s, {}, Condition::updateCheckPossible,
                [](CommandsController &c) { c.checkForUpdates(); }},
    };

    // One spelling of each key, so keys compare as text.
    for (auto *items : {&file, &edit, &view, &message, &mailbox, &ai, &accounts, &help}) {
        for (Command &item : *items)
            item.shortcut = QKeySequence(item.shortcut, QKeySequence::PortableText).toString(QKeySequence::PortableText);
    }
    m_menus = {
        {u"File"_s, file},       {u"Edit"_s, edit}, {u"View"_s, view},         {u"Message"_s, message},
        {u"Mailbox"_s, mailbox}, {u"AI"_s, ai},     {u"Accounts"_s, accounts}, {u"Help"_s, help},
    };
    Q_EMIT menusChanged();
    updateEnabled();
}

QVariantList CommandsController::menus() const
{
    QVariantList list;
    for (const Menu &menu : m_menus) {
        QVariantList items;
        for (const Command &item : menu.items) {
            items.append(QVariantMap{{u"id"_s, item.id},
                                     {u"title"_s, item.title},
                                     {u"shortcut"_s, item.shortcut},
                                     {u"shortcutText"_s, QKeySequence(item.shortcut, QKeySequence::PortableText)
                                                              .toString(QKeySequence::NativeText)},
                                     {u"separator"_s, item.isSeparator()}});
        }
        list.append(QVariantMap{
            {u"title"_s, menu.title}, {u"objectName"_s, u"menu."_s + menu.title}, {u"items"_s, items}});
    }
    return list;
}

QVariantList CommandsController::shortcuts() const
{
    QVariantList list;
    for (const Menu &menu : m_menus) {
        for (const Command &item : menu.items) {
            if (item.shortcut.isEmpty())
                continue;
            QVariantMap key{{u"id"_s, item.id}, {u"shortcut"_s, item.shortcut}};
            if (!item.refusal.isEmpty())
                key.insert(u"refuses"_s, true);
            list.append(key);
        }
    }
    return list;
}

QStringList CommandsController::shortcutsWithin(QObject *root)
{
    QStringList keys;
    if (!root)
        return keys;
    const auto add = [&keys](const QVariant &value) {
        const QKeySequence sequence = value.metaType().id() == QMetaType::QKeySequence
                                          ? value.value<QKeySequence>()
                                          : QKeySequence(value.toString(), QKeySequence::PortableText);
        if (!sequence.isEmpty())
            keys.append(sequence.toString(QKeySequence::PortableText));
    };
    for (QObject *object : root->findChildren<QObject *>()) {
        if (qstrcmp(object->metaObject()->className(), "QQuickShortcut") != 0)
            continue;
        add(object->property("sequence"));
        for (const QVariant &each : object->property("sequences").toList())
            add(each);
    }
    keys.removeDuplicates();
    return keys;
}

bool CommandsController::conditionHolds(Condition condition) const
{
    switch (condition) {
    case Condition::always:
        return true;
    case Condition::oneSelected:
        return m_viewServices.selection && m_viewServices.selection->messageID().has_value();
    case Condition::anySelected:
        return m_viewServices.selection && !m_viewServices.selection->messageIDs().isEmpty();
    case Condition::undoAvailable:
        return m_viewServices.undoOffer && m_viewServices.undoOffer->action().has_value();
    case Condition::updateCheckPossible:
        return m_services.updater->canCheckForUpdates();
    }
    return false;
}

QString CommandsController::currentTitle(const Command &item) const
{
    // Undo says what it takes back; with nothing to undo it is disabled and
    // plain.
    if (item.when == Condition::undoAvailable && conditionHolds(item.when))
        return item.title + u' ' + m_viewServices.undoOffer->action()->label();
    return item.title;
}

QString CommandsController::currentTitle(const QString &id) const
{
    const Command *item = command(id);
    return item ? currentTitle(*item) : QString();
}

void CommandsController::updateEnabled()
{
    QVariantMap enabled;
    QVariantMap titles;
    for (const Menu &menu : m_menus) {
        for (const Command &item : menu.items) {
            if (item.isSeparator())
                continue;
            enabled.insert(item.id, conditionHolds(item.when));
            titles.insert(item.id, currentTitle(item));
        }
    }
    if (enabled == m_enabled && titles == m_titles)
        return;
    m_enabled = std::move(enabled);
    m_titles = std::move(titles);
    Q_EMIT enabledChanged();
}

QVariantMap CommandsController::enabledMap() const
{
    return m_enabled;
}

const Command *CommandsController::command(const QString &id) const
{
    for (const Menu &menu : m_menus) {
        for (const Command &item : menu.items) {
            if (!item.isSeparator() && item.id == id)
                return &item;
        }
    }
    return nullptr;
}

bool CommandsController::isEnabled(const QString &id) const
{
    const Command *item = command(id);
    return item && conditionHolds(item->when);
}

bool CommandsController::trigger(const QString &id)
{
    const Command *item = command(id);
    if (!item)
        return false;
    if (!conditionHolds(item->when)) {
        if (!item->refusal.isEmpty())
            m_viewServices.showTransientError(item->refusal);
        return false;
    }
    // A copy: the action may rebuild the menus.
    const auto action = item->action;
    action(*this);
    return true;
}

void CommandsController::importMailbox(const QUrl &file)
{
    orvane::detach(importMailboxAsync(file), u"menu import mailbox"_s);
}

orvane::Task<> CommandsController::importMailboxAsync(QUrl file)
{
    const ViewServices services = m_viewServices;
    if (!services.selection || !services.repository || file.isEmpty())
        co_return;
    std::optional<QString> accountID = services.selection->accountID();
    if (!accountID) {
        // No account at all: nothing to import into, and nothing to say.
        if (!services.accounts || services.accounts->accounts().isEmpty())
            co_return;
        accountID = services.accounts->accounts().constFirst().id;
    }
    const auto importMessages = m_services.mailbox.importMessages;
    try {
        if (!importMessages)
            throw std::runtime_error("No mailbox importer in this build");
        co_await importMessages(file, *accountID);
    } catch (const MailboxImportError &error) {
        qCWarning(lcCommands).noquote() << u"Mailbox import failed: %1"_s.arg(error.description());
        // A file that is not sound mail says which message and why.
        services.showTransientError(error.kind() == MailboxImportError::Kind::damagedFile
                                        ? u"Could not import mailbox. "_s + error.description()
                                        : u"Could not import mailbox."_s);
        co_return;
    } catch (...) {
        qCWarning(lcCommands).noquote() << u"Mailbox import failed: %1"_s.arg(
            errorDescription(std::current_exception()));
        services.showTransientError(u"Could not import mailbox."_s);
        co_return;
    }
    if (services.selection) {
        // Straight to what came in: the account's local folder of imported
        // mail, which the sidebar lists from now on (the import told its
        // rows, so the counts and the account's folders have them).
        services.selection->setFolderPath(*accountID + u'/' + MailboxImporter::importedFolder);
    }
}

void CommandsController::exportSelectedAsMBOX(const QUrl &file)
{
    orvane::detach(exportSelectedAsMBOXAsync(file), u"menu export mailbox"_s);
}

orvane::Task<> CommandsController::exportSelectedAsMBOXAsync(QUrl file)
{
    const ViewServices services = m_viewServices;
    if (!services.selection || !services.repository || file.isEmpty())
        co_return;
    // The selection as it is once the dialog has closed; a later change does
    // not reach this export.
    // The file follows the message list's order, not the selection's, which
    // is a set; a selected row the list no longer shows goes last.
    QSet<QString> selected = services.selection->messageIDs();
    QStringList ids;
    for (const QString &id : services.visibleMessageIDs ? services.visibleMessageIDs() : QStringList()) {
        if (selected.remove(id))
            ids.append(id);
    }
    QStringList rest(selected.cbegin(), selected.cend());
    rest.sort();
    ids += rest;
    const auto exportMessages = m_services.mailbox.exportMessages;
    bool failed = false;
    try {
        // The exporter reads the messages itself, a run at a time.
        if (!exportMessages)
            throw std::runtime_error("No mailbox exporter in this build");
        co_await exportMessages(std::move(ids), file);
    } catch (...) {
        qCWarning(lcCommands).noquote() << u"Mailbox export failed: %1"_s.arg(
            errorDescription(std::current_exception()));
        failed = true;
    }
    if (failed)
        services.showTransientError(u"Could not export mailbox."_s);
}

void CommandsController::composeFeedback()
{
    if (!m_viewServices.openCompose)
        return;
    ComposeContext context;
    context.feedbackTo = m_services.feedbackAddress;
    context.feedbackSubject = AppConstants::appName() + u" Feedback \u2014 v"_s + orUnknown(m_services.version)
                              + u" ("_s + orUnknown(m_services.build) + u")"_s;
    context.feedbackBody = u"Linux: "_s + QSysInfo::prettyProductName() + u"\n\n[Describe your feedback here]"_s;
    m_viewServices.openCompose(std::move(context));
}

void CommandsController::showAccountsSettings()
{
    Q_EMIT settingsWindowRequested();
    // The settings window builds its tabs when it first opens: the switch to
    // the accounts tab comes a moment later. Timed on the centre itself, so
    // it is posted even when this controller is gone by then.
    QTimer::singleShot(50, &NotificationCenter::defaultCenter(), [] {
        NotificationCenter::defaultCenter().post(QString(orvOpenAccountsSettings));
    });
}

void CommandsController::checkForUpdates()
{
    m_services.updater->startUpdater();
    m_services.updater->checkForUpdates();
}

} // namespace orvane

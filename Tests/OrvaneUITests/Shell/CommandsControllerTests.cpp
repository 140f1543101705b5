#include "AppStateEngines.h"
#include "AwaitTask.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneCore/Foundation/AppPaths.h"
#include "ProcessViewServices.h"
#include "ProcessStores.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneDomain/Actions/MessageActions.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneIntegration/Updates/AppUpdater.h"
#include "OrvaneUI/Shell/CommandsController.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"

#include <QKeySequence>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QSignalSpy>
#include <QSysInfo>
#include "OrvaneDomain/Import/MailboxImporter.h"

#include <QTest>

#include <memory>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// An updater that can be asked to check, and says what it was asked.
class RecordingUpdater final : public SoftwareUpdating {
public:
    bool canCheck = true;
    QStringList calls;
    bool canCheckForUpdates() const override { return canCheck; }
    void startUpdater() override { calls << u"start"_s; }
    void checkForUpdates() override { calls << u"check"_s; }
};

struct Transfers {
    QList<QPair<QUrl, QString>> imports;
    QList<QStringList> exports;
    bool exportFails = false;
    bool importFails = false;
    bool importDamaged = false;
};

// The menus spell keys in Qt's portable form, modifiers in its order.
QString portable(const QString &keys)
{
    return QKeySequence(keys, QKeySequence::PortableText).toString(QKeySequence::PortableText);
}

Account account(const QString &id)
{
    Account a;
    a.id = id;
    a.email = id + u"@example.org"_s;
    return a;
}

} // namespace

// The menu bar's items: who may choose each, what each does, and the import,
// export, feedback and accounts flows.
class CommandsControllerTests : public RepositoryTestCase {
    Q_OBJECT

    std::unique_ptr<test::DesktopState> m_app;
    std::shared_ptr<RecordingUpdater> m_updater;
    std::shared_ptr<Transfers> m_transfers;

    std::unique_ptr<CommandsController> makeCommands(QString version = u"2.4.1"_s, QString build = u"318"_s)
    {
        CommandsController::Services services;
        services.updater = m_updater;
        auto transfers = m_transfers;
        services.mailbox.importMessages = [transfers](QUrl file, QString accountID) -> orvane::Task<qint64> {
            transfers->imports.append({file, accountID});
            if (transfers->importFails)
                throw std::runtime_error("not an mbox file");
            if (transfers->importDamaged)
                throw MailboxImportError::damagedFile(file, 2, u"it ends before its last part is complete"_s);
            co_return 2;
        };
        services.mailbox.exportMessages = [transfers](QStringList ids, QUrl) -> orvane::Task<> {
            if (transfers->exportFails)
                throw FileSystemError(u"/tmp/out.mbox"_s, u"No space left on device"_s);
            transfers->exports.append(ids);
            co_return;
        };
        services.version = std::move(version);
        services.build = std::move(build);
        services.feedbackAddress = u"feedback@example.org"_s;
        auto commands = std::make_unique<CommandsController>(UserDefaults::standard(), std::move(services));
        ViewServices views = stateViewServices(*m_app);
        views.repository = &test::processRepository();
        commands->useServices(std::move(views));
        return commands;
    }

    void select(int count)
    {
        QSet<QString> ids;
        for (int i = 1; i <= count; ++i)
            ids.insert(u"m%1"_s.arg(i));
        m_app->setSelectedMessageIDs(ids);
    }

    QStringList titlesOf(const CommandsController &commands, const QString &menuTitle)
    {
        QStringList titles;
        for (const auto &menu : commands.menuList()) {
            if (menu.title != menuTitle)
                continue;
            for (const auto &item : menu.items)
                titles << (item.isSeparator() ? u"-"_s : item.title);
        }
        return titles;
    }

protected:
    void seed() override
    {
        db->addAccount(u"acct"_s);
        db->insert(makeMessage(u"m1"_s, u"acct"_s));
        db->insert(makeMessage(u"m2"_s, u"acct"_s));
        m_app = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore());
        m_updater = std::make_shared<RecordingUpdater>();
        m_transfers = std::make_shared<Transfers>();
    }

private Q_SLOTS:
    void cleanup()
    {
        QTRY_COMPARE(orvane::runningDetachedTasks(), 0);
        m_app.reset();
    }

    void enabledBySelection_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QList<bool>>("atZeroOneTwo");
        const QList<bool> one{false, true, false};
        const QList<bool> any{false, true, true};
        const QList<bool> always{true, true, true};
        for (const char *id : {"reply", "replyAll", "forward", "print", "exportPDF", "toggleTriagePanel",
                               "summarizeThread", "scorePriority", "fullTriage"})
            QTest::newRow(id) << QString::fromLatin1(id) << one;
        for (const char *id : {"archive", "delete", "markAsSpam", "toggleRead", "toggleStar", "exportMBOX"})
            QTest::newRow(id) << QString::fromLatin1(id) << any;
        for (const char *id : {"newMessage", "saveDraft", "syncAllAccounts", "searchPalette", "importMailbox",
                               "previousMessage", "nextMessage", "allInboxes", "goToBundles", "previousAccount",
                               "synchronizeAllMailboxes", "accountsSettings", "addAccount", "sendFeedback",
                               "toggleSidebar", "keyboardShortcuts"})
            QTest::newRow(id) << QString::fromLatin1(id) << always;
    }
    void enabledBySelection()
    {
        QFETCH(QString, id);
        QFETCH(QList<bool>, atZeroOneTwo);
        auto commands = makeCommands();
        for (int selected = 0; selected <= 2; ++selected) {
            select(selected);
            QCOMPARE(commands->isEnabled(id), atZeroOneTwo.at(selected));
            QCOMPARE(commands->enabledMap().value(id).toBool(), atZeroOneTwo.at(selected));
        }
    }

    // The overlay and triage items act on the window's session, not the state.
    void overlayAndTriageItemsReachTheSession()
    {
        auto commands = makeCommands();
        ViewSession session;
        commands->setSession(&session);
        select(1);
        QVERIFY(commands->trigger(u"searchPalette"_s));
        QVERIFY(commands->trigger(u"keyboardShortcuts"_s));
        QVERIFY(commands->trigger(u"scorePriority"_s));
        QVERIFY(session.isSearchOverlayVisible() && session.isKeyboardShortcutsVisible());
        QVERIFY(session.isTriagePanelVisible());
        QCOMPARE(session.triagePanelTrigger(), TriagePanelTrigger::score);
        QVERIFY(commands->trigger(u"toggleTriagePanel"_s));
        QVERIFY(!session.isTriagePanelVisible());
        QCOMPARE(session.triagePanelTrigger(), TriagePanelTrigger::none);
    }

    // Every key is one QKeySequence of one chord and no two items share one;
    // the desktop's own spelling of the keys that differ from the menus' origin.
    void shortcutsAreDistinctAndMapped()
    {
        auto commands = makeCommands();
        QHash<QString, QString> owner;
        for (const auto &menu : commands->menuList()) {
            for (const auto &item : menu.items) {
                if (item.shortcut.isEmpty())
                    continue;
                const QKeySequence keys(item.shortcut, QKeySequence::PortableText);
                QCOMPARE(keys.count(), 1);
                QVERIFY2(!owner.contains(item.shortcut),
                         qPrintable(item.shortcut + u" on "_s + item.id + u" and "_s + owner.value(item.shortcut)));
                owner.insert(item.shortcut, item.id);
            }
        }
        QCOMPARE(owner.value(portable(u"Ctrl+Meta+A"_s)), u"archive"_s);
        QCOMPARE(owner.value(portable(u"Ctrl+Backspace"_s)), u"delete"_s);
        QCOMPARE(owner.value(portable(u"Ctrl+Alt+S"_s)), u"summarizeThread"_s);
        QCOMPARE(owner.value(portable(u"Ctrl+Alt+,"_s)), u"accountsSettings"_s);
        QCOMPARE(owner.value(portable(u"Ctrl+9"_s)), u"goToBundles"_s);
        QCOMPARE(owner.value(portable(u"Ctrl+Z"_s)), u"undo"_s);
    }

    void undoOnlyWithARecord()
    {
        auto commands = makeCommands();
        QSignalSpy changed(commands.get(), &CommandsController::enabledChanged);
        QVERIFY(!commands->isEnabled(u"undo"_s));
        QVERIFY(!commands->trigger(u"undo"_s));

        QCOMPARE(commands->titlesMap().value(u"undo"_s).toString(), u"Undo"_s);

        m_app->setLastUndoableAction(UndoableAction::archived({u"m1"_s, u"m2"_s, u"m3"_s}));
        QVERIFY(commands->isEnabled(u"undo"_s));
        QCOMPARE(changed.count(), 1);
        // Undo names what it will take back, and follows a newer record.
        QCOMPARE(commands->titlesMap().value(u"undo"_s).toString(), u"Undo Archive 3 messages"_s);
        m_app->setLastUndoableAction(UndoableAction::moved({u"m4"_s}, {{u"m4"_s, u"INBOX"_s}}));
        QCOMPARE(commands->titlesMap().value(u"undo"_s).toString(), u"Undo Move 1 message"_s);
        QCOMPARE(changed.count(), 2);
        QVERIFY(commands->trigger(u"undo"_s));
        // The record goes first, before the reversal reaches the database.
        QVERIFY(!m_app->lastUndoableAction());
        QVERIFY(!commands->isEnabled(u"undo"_s));
        QCOMPARE(commands->titlesMap().value(u"undo"_s).toString(), u"Undo"_s);
        QCOMPARE(changed.count(), 3);
    }

    // An offer that lapses takes Undo's key and menu item with it: neither
    // stays enabled to do nothing once the toast has gone.
    void undoLapsesWithItsOffer()
    {
        auto clock = std::make_shared<net::ManualContinuousClock>();
        m_app = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore(),
                                           AppState::PlatformHooks{}, AppState::Collaborators{.clock = clock});
        auto commands = makeCommands();
        m_app->actions().offerUndo(UndoableAction::starred({u"m1"_s}));
        QVERIFY(commands->isEnabled(u"undo"_s));
        QCOMPARE(commands->titlesMap().value(u"undo"_s).toString(), u"Undo Star"_s);
        clock->advance(MessageActions::undoOfferDuration);
        QTRY_VERIFY(!m_app->lastUndoableAction());
        QVERIFY(!commands->enabledMap().value(u"undo"_s).toBool());
        QCOMPARE(commands->titlesMap().value(u"undo"_s).toString(), u"Undo"_s);
        // Its key then says so, as other refusals do, where it did nothing.
        QVERIFY(!m_app->transientError());
        QVERIFY(!commands->trigger(u"undo"_s));
        QCOMPARE(m_app->transientError().value_or(QString()), u"Nothing to undo"_s);
    }

    void goToSelectsTheSharedTags_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("tag");
        QTest::newRow("inbox") << u"goToInbox"_s << u"ALL_INBOXES"_s;
        QTest::newRow("sent") << u"goToSent"_s << u"ALL_SENT"_s;
        QTest::newRow("drafts") << u"goToDrafts"_s << u"ALL_DRAFTS"_s;
        QTest::newRow("archive") << u"goToArchive"_s << u"ALL_MAIL"_s;
        QTest::newRow("trash") << u"goToTrash"_s << u"ALL_TRASH"_s;
        QTest::newRow("spam") << u"goToSpam"_s << u"ALL_SPAM"_s;
        QTest::newRow("starred") << u"goToStarred"_s << u"ALL_PINNED"_s;
        QTest::newRow("all mail") << u"goToAllMail"_s << u"ALL_MAIL"_s;
        QTest::newRow("bundles") << u"goToBundles"_s << u"ALL_INBOXES"_s;
    }
    void goToSelectsTheSharedTags()
    {
        QFETCH(QString, id);
        QFETCH(QString, tag);
        auto commands = makeCommands();
        m_app->setSelectedFolderPath(u"acct/Somewhere"_s);
        QVERIFY(commands->trigger(id));
        QCOMPARE(m_app->selectedFolderPath(), tag);
    }

    // The import and export rows follow their toggle; without them the print
    // group is followed by Quit alone, which ends the menu either way.
    void importExportRowsFollowTheirToggle()
    {
        const QStringList printGroup{u"Print..."_s, u"Export as PDF..."_s};
        const QStringList quit{u"-"_s, u"Quit"_s};
        auto commands = makeCommands();
        QCOMPARE(titlesOf(*commands, u"File"_s).mid(6),
                 printGroup + (QStringList{u"-"_s, u"Import Mailbox..."_s, u"Export Selected as MBOX..."_s}) + quit);
        QVERIFY(commands->isEnabled(u"quit"_s));
        QVERIFY(commands->shortcuts().contains(QVariantMap{{u"id"_s, u"quit"_s}, {u"shortcut"_s, portable(u"Ctrl+Q"_s)}}));

        UserDefaults::standard().set(key(UserFeatureFlag::importExport), false);
        auto without = makeCommands();
        QCOMPARE(titlesOf(*without, u"File"_s).mid(6), printGroup + quit);
        QVERIFY(!without->trigger(u"importMailbox"_s));
        QVERIFY(!without->enabledMap().contains(u"exportMBOX"_s));
        UserDefaults::standard().set(key(UserFeatureFlag::importExport), true);
    }

    void menusInOrderWithUpdatesInHelp()
    {
        auto commands = makeCommands();
        QStringList titles;
        for (const auto &menu : commands->menuList())
            titles << menu.title;
        QCOMPARE(titles, (QStringList{u"File"_s, u"Edit"_s, u"View"_s, u"Message"_s, u"Mailbox"_s, u"AI"_s,
                                      u"Accounts"_s, u"Help"_s}));
        QCOMPARE(titlesOf(*commands, u"Help"_s),
                 (QStringList{u"Send Feedback…"_s, u"-"_s, u"Check for Updates…"_s}));

        QVERIFY(commands->trigger(u"checkForUpdates"_s));
        QCOMPARE(m_updater->calls, (QStringList{u"start"_s, u"check"_s}));

        // The program's updater: a check can begin before it was ever
        // started, since the menu is built first.
        CommandsController program(UserDefaults::standard(), {});
        program.useServices({.updater = []() -> AppUpdater & { return test::processUpdater(); }});
        QVERIFY(program.isEnabled(u"checkForUpdates"_s));
    }

    // The menu shows the item greyed while a check runs (a second choice
    // would do nothing), and usable again once the check ended.
    void checkForUpdatesIsGreyedWhileACheckRuns()
    {
        // A site that hangs up on every connection: the check fails soon.
        QTcpServer site;
        QVERIFY(site.listen(QHostAddress::LocalHost));
        connect(&site, &QTcpServer::newConnection, &site, [&site]() {
            while (QTcpSocket *socket = site.nextPendingConnection()) {
                socket->abort();
                socket->deleteLater();
            }
        });
        ProviderEndpoints endpoints = ProviderEndpoints::production();
        endpoints.updateFeed = u"https://127.0.0.1:%1"_s.arg(site.serverPort());
        ProviderEndpoints::setCurrent(endpoints);
        const auto restore = qScopeGuard([]() { ProviderEndpoints::setCurrent(std::nullopt); });

        CommandsController program(UserDefaults::standard(), {});
        program.useServices({.updater = []() -> AppUpdater & { return test::processUpdater(); }});
        const auto shownEnabled = [&program]() { return program.enabledMap().value(u"checkForUpdates"_s).toBool(); };
        QVERIFY(shownEnabled());
        QVERIFY(program.trigger(u"checkForUpdates"_s));
        QVERIFY(test::processUpdater().isCheckingForUpdates());
        QVERIFY(!shownEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!test::processUpdater().isCheckingForUpdates(), 30000);
        QVERIFY(shownEnabled());
    }

    void feedbackIsComposedWithTheSystemAndVersion_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("subject");
        QTest::newRow("known") << u"2.4.1"_s << u"318"_s << u"Orvane Feedback \u2014 v2.4.1 (318)"_s;
        QTest::newRow("unknown") << QString() << QString() << u"Orvane Feedback \u2014 vunknown (unknown)"_s;
    }
    void feedbackIsComposedWithTheSystemAndVersion()
    {
        QFETCH(QString, version);
        QFETCH(QString, build);
        QFETCH(QString, subject);
        auto commands = makeCommands(version, build);
        QVERIFY(commands->trigger(u"sendFeedback"_s));
        QVERIFY(m_app->isComposeWindowOpen());
        const ComposeContext context = m_app->composeContext().value();
        QCOMPARE(context.mode.kind, ComposeContext::Mode::Kind::newMessage);
        QVERIFY(!context.accountID && !context.mailto);
        QCOMPARE(context.feedbackTo, std::optional<QString>(u"feedback@example.org"_s));
        QCOMPARE(context.feedbackSubject, std::optional<QString>(subject));
        QCOMPARE(context.feedbackBody,
                 std::optional<QString>(u"Linux: "_s + QSysInfo::prettyProductName() + u"\n\n[Describe your feedback here]"_s));
    }

    void accountsOpensSettingsThenItsTab()
    {
        auto commands = makeCommands();
        QSignalSpy settings(commands.get(), &CommandsController::settingsWindowRequested);
        QSignalSpy posted(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
        QVERIFY(commands->trigger(u"accountsSettings"_s));
        QCOMPARE(settings.count(), 1);
        QCOMPARE(posted.count(), 0);
        // Posted even when the menu is gone by then.
        commands.reset();
        QTRY_COMPARE(posted.count(), 1);
        QCOMPARE(posted.at(0).at(0).value<Notification>().name, QString(orvOpenAccountsSettings));
    }

    void settingsOpensTheWindow()
    {
        auto commands = makeCommands();
        QCOMPARE(titlesOf(*commands, u"Edit"_s), (QStringList{u"Undo"_s, u"-"_s, u"Settings…"_s}));
        QVERIFY(commands->shortcuts().contains(QVariantMap{{u"id"_s, u"settings"_s}, {u"shortcut"_s, u"Ctrl+,"_s}}));
        QSignalSpy settings(commands.get(), &CommandsController::settingsWindowRequested);
        QVERIFY(commands->trigger(u"settings"_s));
        QCOMPARE(settings.count(), 1);
    }

    void importChoosesTheAccount_data()
    {
        QTest::addColumn<QStringList>("accounts");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("used");
        QTest::newRow("selected over the first") << QStringList{u"a"_s, u"b"_s} << u"b"_s << u"b"_s;
        QTest::newRow("else the first") << QStringList{u"a"_s, u"b"_s} << QString() << u"a"_s;
        QTest::newRow("no account stops") << QStringList{} << QString() << QString();
    }
    void importChoosesTheAccount()
    {
        QFETCH(QStringList, accounts);
        QFETCH(QString, selected);
        QFETCH(QString, used);
        QList<Account> list;
        for (const QString &id : accounts)
            list << account(id);
        m_app->setAccounts(list);
        if (!selected.isEmpty())
            m_app->setSelectedAccountID(selected);
        auto commands = makeCommands();
        const quint64 token = m_app->messageListRefreshToken();
        const QUrl file = QUrl::fromLocalFile(u"/tmp/in.mbox"_s);
        awaitTask(commands->importMailboxAsync(file));
        if (used.isEmpty()) {
            QVERIFY(m_transfers->imports.isEmpty());
            QCOMPARE(m_app->messageListRefreshToken(), token);
        } else {
            QCOMPARE(m_transfers->imports, (QList<QPair<QUrl, QString>>{{file, used}}));
            // The import tells its rows itself: no refresh; the list goes
            // to the imported mail.
            QCOMPARE(m_app->messageListRefreshToken(), token);
            QCOMPARE(m_app->selectedFolderPath(), used + u"/Imported"_s);
        }
        QVERIFY(!m_app->transientError());
    }

    void importFailureIsShownAndNothingRefreshes()
    {
        m_app->setAccounts({account(u"a"_s)});
        m_transfers->importFails = true;
        auto commands = makeCommands();
        const quint64 token = m_app->messageListRefreshToken();
        awaitTask(commands->importMailboxAsync(QUrl::fromLocalFile(u"/tmp/in.mbox"_s)));
        QCOMPARE(m_app->transientError(), std::optional<QString>(u"Could not import mailbox."_s));
        QCOMPARE(m_app->messageListRefreshToken(), token);
    }

    void damagedFileSaysWhichMessageAndWhy()
    {
        m_app->setAccounts({account(u"a"_s)});
        m_transfers->importDamaged = true;
        auto commands = makeCommands();
        awaitTask(commands->importMailboxAsync(QUrl::fromLocalFile(u"/tmp/in.mbox"_s)));
        QCOMPARE(m_app->transientError(),
                 std::optional<QString>(u"Could not import mailbox. Message 2 of the file is not sound mail: it ends "
                                        "before its last part is complete. Nothing was imported."_s));
    }

    void exportWritesTheSelectionInListOrder()
    {
        auto commands = makeCommands();
        // The file follows the list as the user sees it, whatever order the
        // selection is kept in; a selected row the list no longer shows comes
        // last. The exporter reads the rows (and passes over ids without one).
        m_app->setVisibleMessageIDs({u"m5"_s, u"m2"_s, u"x"_s, u"m6"_s, u"m4"_s, u"m1"_s, u"gone"_s});
        m_app->setSelectedMessageIDs({u"m1"_s, u"m2"_s, u"m3"_s, u"m4"_s, u"m5"_s, u"m6"_s, u"gone"_s});
        awaitTask(commands->exportSelectedAsMBOXAsync(QUrl::fromLocalFile(u"/tmp/out.mbox"_s)));
        QCOMPARE(m_transfers->exports,
                 (QList<QStringList>{{u"m5"_s, u"m2"_s, u"m6"_s, u"m4"_s, u"m1"_s, u"gone"_s, u"m3"_s}}));
        QVERIFY(!m_app->transientError());
    }

    void exportErrorIsSaid()
    {
        auto commands = makeCommands();
        m_app->setSelectedMessageIDs({u"m1"_s});
        m_transfers->exportFails = true;
        awaitTask(commands->exportSelectedAsMBOXAsync(QUrl::fromLocalFile(u"/tmp/out.mbox"_s)));
        QVERIFY(m_transfers->exports.isEmpty());
        QCOMPARE(m_app->transientError(), std::optional<QString>(u"Could not export mailbox."_s));
    }
};

ORVANE_TEST_CLASS(CommandsControllerTests)
#include "CommandsControllerTests.moc"

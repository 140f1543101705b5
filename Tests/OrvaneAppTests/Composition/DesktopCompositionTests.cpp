#include "AwaitTask.h"
#include "LogRecorder.h"
#include "SchedulingFixture.h"
#include "TestRegistry.h"
#include "TestWaits.h"
#include "ProcessStores.h"

#include "Orvane/DesktopComposition.h"
#include "OrvaneCore/PersonalData/EventStore.h"
#include "OrvaneCore/PersonalData/PersonalDataAccess.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/EmailTemplate.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Detection/ExtractedCalendarEvent.h"
#include "OrvaneDomain/Detection/SubscriptionTracker.h"
#include "OrvaneDomain/Enrichment/ContactEnrichmentService.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Rules/AutomationEngine.h"
#include "OrvaneDomain/Scheduling/SnoozeWaker.h"
#include "OrvaneDomain/Security/SecuritySentinel.h"
#include "OrvaneDomain/SenderLists/BlockedSenderManager.h"
#include "OrvaneIntegration/System/CalendarManager.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"
#include "OrvaneUI/Support/QmlImportPaths.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QQmlComponent>
#include <QScopeGuard>
#include <QQmlEngine>
#include <QTest>

#include <cmath>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// What the desktop program's composition root installs, seen through the
// state object it builds.
namespace {

// An engine as the program's: the QML imports and the composition's
// services installed before its first component.
class CompositionEngine {
public:
    explicit CompositionEngine(DesktopComposition &composition)
    {
        ui::addQmlImportPaths(m_engine);
        ViewServices::install(m_engine, composition.viewServices());
    }
    // The object `qml` makes, or none (its errors logged).
    std::unique_ptr<QObject> make(const QByteArray &qml)
    {
        QQmlComponent component(&m_engine);
        component.setData(qml, QUrl(u"file:///composition/View.qml"_s));
        std::unique_ptr<QObject> made(component.create());
        if (!made)
            qWarning().noquote() << component.errorString();
        return made;
    }

private:
    QQmlEngine m_engine;
};

} // namespace

class DesktopCompositionTests : public QObject {
    Q_OBJECT

    std::unique_ptr<SchedulingDatabase> db;

    // A new message stored as the sync stores it, and its envelope.
    // `replyTo`: the Message-ID it answers, and then it is dated now.
    MessageEnvelope storedEnvelope(const QString &id, const QString &subject, const QString &from,
                                   std::optional<QString> replyTo = std::nullopt)
    {
        Message row = schedulingMessage(id, subject);
        row.fromAddress = from;
        row.inReplyTo = replyTo;
        if (replyTo)
            row.date = QDateTime::currentDateTimeUtc();
        db->insert(row);
        MessageEnvelope envelope;
        envelope.id = row.id;
        envelope.fromAddress = row.fromAddress;
        envelope.subject = row.subject;
        envelope.inReplyTo = row.inReplyTo;
        envelope.date = row.date;
        return envelope;
    }

    // A message of the server's INBOX under `uid`.
    static Message inboxMessage(const QString &id, const QString &subject, const QString &uid)
    {
        Message row = schedulingMessage(id, subject);
        row.folderPath = u"INBOX"_s;
        row.providerUID = uid;
        return row;
    }

private Q_SLOTS:
    void initTestCase() { db = std::make_unique<SchedulingDatabase>(); }
    void cleanupTestCase() { db.reset(); }

    void newMailIsScoredByThePipelineAndByTheNotifier()
    {
        UserDefaults::standard().set(u"orvane.feature.smart_notifications"_s, true);
        UserDefaults::standard().set(u"notifications.smartPriorityThreshold"_s, 0.5);
        DispatcherScope recorder;
        DesktopComposition composition;

        QList<MessageEnvelope> envelopes;
        for (const auto &[id, subject, date] :
             {std::tuple{u"urgent"_s, u"URGENT: contract"_s, QDateTime::currentDateTimeUtc()},
              std::tuple{u"old"_s, u"Minutes"_s, QDateTime::currentDateTimeUtc().addDays(-3)}}) {
            Message row = schedulingMessage(id, subject);
            row.fromAddress = u"olga@example.org"_s;
            row.date = date;
            db->insert(row);
            MessageEnvelope envelope;
            envelope.id = id;
            envelope.fromAddress = row.fromAddress;
            envelope.subject = subject;
            envelope.date = date;
            envelopes.append(envelope);
        }
        awaitTask(composition.state().processNewMessages(u"acc"_s, envelopes));

        const std::optional<double> urgent = db->stored(u"urgent"_s).priorityScore;
        QVERIFY(urgent && std::abs(*urgent - 0.5) <= 1e-6);
        QVERIFY(db->stored(u"old"_s).priorityScore < urgent);
        // At a threshold of 0.5 the notifier lets only the fresh urgent one through.
        QTRY_COMPARE(recorder->delivered().size(), size_t(1));
        QCOMPARE(recorder->delivered().front().body, u"URGENT: contract"_s);

        UserDefaults::standard().remove(u"orvane.feature.smart_notifications"_s);
        UserDefaults::standard().remove(u"notifications.smartPriorityThreshold"_s);
    }

    // Smart notifications at the default threshold with the engine the
    // program runs: a correspondent the user reads and answers is notified
    // for an ordinary reply in the conversation, a stranger writing the same
    // is not, and the stranger's urgent wording is.
    void smartNotificationsKnowTheUserAndTheSenders()
    {
        UserDefaults::standard().set(u"orvane.feature.smart_notifications"_s, true);
        UserDefaults::standard().remove(u"notifications.smartPriorityThreshold"_s);
        UserDefaults::standard().set(u"notificationGrouping"_s, u"none"_s);
        DispatcherScope recorder;
        DesktopComposition composition;
        AppState &state = composition.state();
        state.setAccounts({Account{.id = u"acc"_s, .email = u"Alice@Example.org"_s}});

        // Six earlier messages of Bruno's, each read and answered.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int n = 1; n <= 6; ++n) {
            Message theirs = schedulingMessage(u"bruno-%1"_s.arg(n), u"Plans %1"_s.arg(n));
            theirs.fromAddress = u"bruno@example.net"_s;
            theirs.messageIDRfc5322 = u"<plans-%1@example.net>"_s.arg(n);
            theirs.isRead = true;
            theirs.date = now.addDays(-n);
            db->insert(theirs);
            Message answer = schedulingMessage(u"answer-%1"_s.arg(n), u"Re: Plans %1"_s.arg(n));
            answer.fromAddress = u"alice@example.org"_s;
            answer.inReplyTo = theirs.messageIDRfc5322;
            answer.date = now.addDays(-n).addSecs(600);
            db->insert(answer);
        }
        const auto ordinary = [&](const QString &id, const QString &from, const QString &subject) {
            MessageEnvelope envelope = storedEnvelope(id, subject, from, u"<plans-1@example.net>"_s);
            envelope.toAddresses = {EmailAddress{.address = u"alice@example.org"_s}};
            return envelope;
        };
        awaitTask(state.processNewMessages(
            u"acc"_s, {ordinary(u"known"_s, u"Bruno@example.net"_s, u"Re: Plans"_s),
                       ordinary(u"stranger"_s, u"carla@example.com"_s, u"Re: Plans"_s),
                       ordinary(u"stranger-urgent"_s, u"dora@example.com"_s, u"Re: Plans, urgent"_s)}));

        QTRY_COMPARE(recorder->delivered().size(), size_t(2));
        QStringList bodies;
        for (const NotificationEnvelope &notification : recorder->delivered())
            bodies.append(notification.body);
        bodies.sort();
        QCOMPARE(bodies, (QStringList{u"Re: Plans"_s, u"Re: Plans, urgent"_s}));
        const std::optional<double> known = db->stored(u"known"_s).priorityScore;
        const std::optional<double> stranger = db->stored(u"stranger"_s).priorityScore;
        const std::optional<double> urgent = db->stored(u"stranger-urgent"_s).priorityScore;
        QVERIFY2(known && *known >= 0.6 && stranger && *stranger < 0.6 && urgent && *urgent >= 0.6,
                 qPrintable(u"%1 %2 %3"_s.arg(known.value_or(-1)).arg(stranger.value_or(-1)).arg(urgent.value_or(-1))));

        UserDefaults::standard().remove(u"orvane.feature.smart_notifications"_s);
        UserDefaults::standard().remove(u"notificationGrouping"_s);
    }

    void theStateAndThePipelineShareOneRulesEngine()
    {
        DesktopComposition composition;
        AppState &state = composition.state();
        const std::shared_ptr<AutomationEngine> engine = state.automationEngine();
        QVERIFY(engine);
        engine->setBundlePattern(u"shop.example"_s, u"receipts"_s);
        awaitTask(state.processNewMessages(u"acc"_s, {storedEnvelope(u"order"_s, u"Act now!!!"_s, u"orders@shop.example"_s)}));
        QCOMPARE(db->stored(u"order"_s).bundleID, u"receipts"_s);
        // A phrase, three exclamation marks, nobody in To.
        const std::optional<double> spam = db->stored(u"order"_s).spamScore;
        QVERIFY(spam && std::abs(*spam - 0.32) <= 1e-6);

        // The state's screener decisions reach the same engine.
        awaitTask(state.approveScreenerSender(u"New@Example.org"_s));
        MessageEnvelope later;
        later.fromAddress = u"new@example.org"_s;
        QVERIFY(engine->screenMessage(later) == AutomationEngine::ScreenerVerdict::allowed);
        engine->removeBundlePattern(u"shop.example"_s);
    }

    // The views' models QML makes take the composition's services: the
    // rules tab edits the pipeline's engine, and every integrations tab
    // shares the one sign-in manager, so a sign-in outlives its tab.
    void theViewsTakeTheCompositionsServices()
    {
        DesktopComposition composition;
        CompositionEngine engine(composition);
        const auto make = [&engine](const QByteArray &type) {
            return engine.make("import Orvane.Settings\n" + type + " {}");
        };
        const std::unique_ptr<QObject> rules = make("RulesTabModel");
        QVERIFY(rules);
        QVERIFY(QMetaObject::invokeMethod(rules.get(), "addNewRule"));
        const QString id = rules->property("selectedRuleID").toString();
        QVERIFY(QMetaObject::invokeMethod(rules.get(), "saveRule", Q_ARG(QString, id)));
        QCOMPARE(composition.state().automationEngine()->allRules().size(), 1);
        QVERIFY(QMetaObject::invokeMethod(rules.get(), "requestDelete"));
        QVERIFY(QMetaObject::invokeMethod(rules.get(), "deleteSelectedRule"));
        QCOMPARE(composition.state().automationEngine()->allRules().size(), 0);

        const std::unique_ptr<QObject> first = make("IntegrationsSettingsModel");
        const std::unique_ptr<QObject> second = make("IntegrationsSettingsModel");
        QVERIFY(first && second);
        QObject *signIns = first->property("oauthManager").value<QObject *>();
        QVERIFY(signIns);
        QCOMPARE(second->property("oauthManager").value<QObject *>(), signIns);
    }

    // The mail merge wizard QML makes on that engine reads the store the
    // composition hands its views, with no state handed down.
    void theMailMergeReadsTheCompositionsStore()
    {
        EmailTemplate saved;
        saved.name = u"Quarterly"_s;
        saved.bodyText = u"Dear {{name}}"_s;
        awaitTask(DatabaseManager::shared().write([saved](DatabaseConnection &connection) {
            connection.execute(u"DELETE FROM email_templates"_s, {});
            records::insert(connection, saved);
        }));
        DesktopComposition composition;
        CompositionEngine engine(composition);
        const std::unique_ptr<QObject> wizard = engine.make("import Orvane.MailMerge\nMailMergeWizardModel {}");
        QVERIFY(wizard);
        QTRY_COMPARE(wizard->property("templateChoices").toStringList(),
                     (QStringList{u"\u2014 compose inline \u2014"_s, u"Quarterly"_s}));
        // The store is the process's: the cases after this one start without it.
        db->execute(u"DELETE FROM email_templates"_s);
    }

    // The menu bar QML makes on that engine follows the composition's
    // selection and acts on it, with no state handed down.
    void theMenuCommandsFollowTheCompositionsSelection()
    {
        DesktopComposition composition;
        CompositionEngine engine(composition);
        const std::unique_ptr<QObject> commands = engine.make("import Orvane.Shell\nCommandsController {}\n");
        QVERIFY(commands);
        const auto enabled = [&commands](const QString &id) {
            return commands->property("enabled").toMap().value(id).toBool();
        };
        QVERIFY(!enabled(u"archive"_s));
        composition.state().setSelectedMessageIDs({u"m1"_s});
        QVERIFY(enabled(u"archive"_s));
        QVERIFY(enabled(u"reply"_s));
        bool ran = false;
        QVERIFY(QMetaObject::invokeMethod(commands.get(), "trigger", Q_RETURN_ARG(bool, ran),
                                          Q_ARG(QString, u"goToSent"_s)));
        QVERIFY(ran);
        QCOMPARE(composition.state().selectedFolderPath(), u"ALL_SENT"_s);
    }

    // The models QML makes reach the program's engines through the
    // composition alone: the templates come from its store, and the menu's
    // update check from its updater.
    void theViewsReachTheCompositionsEngines()
    {
        // The mail merge case leaves a template of its own in the store.
        awaitTask(DatabaseManager::shared().write(
            [](DatabaseConnection &connection) { connection.execute(u"DELETE FROM email_templates"_s, {}); }));
        DesktopComposition composition;
        CompositionEngine engine(composition);
        awaitTask(DatabaseManager::shared().write(
            [](DatabaseConnection &connection) { connection.execute(u"DELETE FROM email_templates"_s, {}); }));
        awaitTask(test::processRepository().composition().saveTemplate(
            EmailTemplate{.id = u"T1"_s, .name = u"Welcome"_s, .bodyText = u"Hello"_s}));
        const std::unique_ptr<QObject> templates = engine.make("import Orvane.Templates\nTemplateListModel {}\n");
        QVERIFY(templates);
        QVERIFY(QMetaObject::invokeMethod(templates.get(), "reload"));
        QTRY_COMPARE(templates->property("templates").toList().size(), 1);
        QCOMPARE(templates->property("templates").toList().first().toMap().value(u"name"_s).toString(), u"Welcome"_s);
        awaitTask(test::processRepository().composition().deleteTemplate(u"T1"_s));

        const std::unique_ptr<QObject> commands = engine.make("import Orvane.Shell\nCommandsController {}\n");
        QVERIFY(commands);
        QVERIFY(commands->property("enabled").toMap().value(u"checkForUpdates"_s).toBool());
    }

    // One repository, attachment cache and outbox per program: the views get
    // the ones the launch names, the cache is the one under the repository's
    // downloads, and a composition the launch names none for takes the
    // program's one, the same each time.
    void theViewsGetTheLaunchsOneRepositoryAndOutbox()
    {
        LaunchServices launch;
        launch.database = &DatabaseManager::shared();
        launch.repository = &processRepository();
        launch.outboxQueue = &processOutbox();
        {
            DesktopComposition composition(launch);
            const ViewServices views = composition.viewServices();
            QCOMPARE(views.repository, &processRepository());
            QCOMPARE(views.outbox, &processOutbox());
            QCOMPARE(views.attachmentCache, &processAttachmentCache());
        }
        MessageRepository *first = nullptr;
        OutboxManager *firstOutbox = nullptr;
        {
            DesktopComposition composition;
            const ViewServices views = composition.viewServices();
            QVERIFY(views.repository && views.outbox && views.remoteImages);
            QCOMPARE(views.attachmentCache, &views.repository->attachmentCache());
            first = views.repository;
            firstOutbox = views.outbox;
        }
        DesktopComposition again;
        QCOMPARE(again.viewServices().repository, first);
        QCOMPARE(again.viewServices().outbox, firstOutbox);
    }

    // The root attaches its propagation to the state: a flag change is kept
    // for the server, and one that cannot be sent (no provider here) stays
    // kept for the replay after the account's next sync.
    void flagChangesAreKeptForTheServer()
    {
        db->execute(u"DELETE FROM pending_server_changes"_s);
        LaunchServices launch;
        launch.stateClock = std::make_shared<net::ManualContinuousClock>();
        DesktopComposition composition(launch);
        db->insert(inboxMessage(u"flagged"_s, u"Flag me"_s, u"7"_s));

        awaitTask(composition.state().propagateFlag(u"flagged"_s, MessageFlag::starred, true));
        const std::optional<qint64> kept = awaitTask(DatabaseManager::shared().read([](DatabaseConnection &connection) {
            return connection.fetchInteger(u"SELECT COUNT(*) FROM pending_server_changes WHERE messageID = ?"_s,
                                           {u"flagged"_s});
        }));
        QCOMPARE(kept, std::optional<qint64>(1));
    }

    // The root's waker wakes snoozed mail through the state's message
    // actions: a woken message is unread here and its unread mark is kept
    // for the server, so the next flag sync does not mark it read again.
    void aWokenMessageIsKeptUnreadForTheServer()
    {
        db->execute(u"DELETE FROM pending_server_changes"_s);
        LaunchServices launch;
        launch.stateClock = std::make_shared<net::ManualContinuousClock>();
        DesktopComposition composition(launch);
        Message row = inboxMessage(u"snoozed"_s, u"Wake me"_s, u"9"_s);
        row.isRead = true;
        row.snoozedUntil = QDateTime::currentDateTimeUtc().addSecs(-60);
        db->insert(row);

        QVERIFY(SnoozeWaker::installed());
        awaitTask(SnoozeWaker::installed()->wakeNow());
        const auto stored = [](const QString &sql) {
            return awaitTask(DatabaseManager::shared().read([sql](DatabaseConnection &connection) {
                return connection.fetchInteger(sql, {u"snoozed"_s});
            }));
        };
        QCOMPARE(stored(u"SELECT isRead FROM messages WHERE id = ?"_s), std::optional<qint64>(0));
        QTRY_COMPARE(stored(u"SELECT COUNT(*) FROM pending_server_changes WHERE messageID = ? "
                            u"AND kind = 'flag' AND value = 0"_s),
                     std::optional<qint64>(1));
    }

    // The program's end stops the state's work through the root: a start-up
    // still under way then starts neither the account manager nor its loops.
    void theProgramsEndStopsTheStatesStartUp()
    {
        LaunchServices launch;
        auto clock = std::make_shared<net::ManualContinuousClock>();
        launch.stateClock = clock;
        DesktopComposition composition(launch);
        composition.stopBackgroundWork();
        LogRecorder log;
        awaitTask(composition.state().bootstrap());
        QCOMPARE(log.count(u"ending before AccountManager.initialize: the program is terminating"_s), 1);
        settlePostedWork();
        QCOMPARE(clock->sleeperCount(), 0);
    }

    // One sentinel runs the weekly breach check and scans new mail, so a
    // domain the check learns marks the next message from it.
    void theBreachCheckAndThePipelineShareOneSentinel()
    {
        DesktopComposition composition;
        const std::shared_ptr<SecuritySentinel> sentinel = composition.recoveryServices().breachSentinel;
        QVERIFY(sentinel);
        sentinel->updateBreachedDomains({u"leaky.example"_s});
        const MessageEnvelope envelope = storedEnvelope(u"leaky"_s, u"Hello"_s, u"news@Leaky.example"_s);
        LogRecorder log;
        awaitTask(composition.state().processNewMessages(u"acc"_s, {envelope}));
        QCOMPARE(log.count(u"Security: 1 threat(s) in message"_s), 1);
    }

    // Start-up enriches into the service the sender cards read, so a card
    // finds what start-up learnt.
    void startUpAndTheCardsShareOneEnrichmentService()
    {
        DesktopComposition composition;
        const std::shared_ptr<ContactEnrichment> installed = composition.bootstrapServices().contactEnrichment;
        const std::shared_ptr<ContactEnrichmentService> cards = composition.viewServices().contactEnrichment;
        QVERIFY(cards);
        QCOMPARE(installed.get(), static_cast<ContactEnrichment *>(cards.get()));
    }

    // A sender card QML makes asks the composition's service: what it
    // learns of the address is in the one start-up enriches into.
    void aCardTheViewsMakeAsksTheCompositionsEnrichment()
    {
        DesktopComposition composition;
        CompositionEngine engine(composition);
        const std::unique_ptr<QObject> card =
            engine.make("import Orvane.Contacts\nContactCardModel { email: \"ann@acme.example\" }");
        QVERIFY(card);
        QVERIFY(QMetaObject::invokeMethod(card.get(), "start"));
        QTRY_VERIFY(!card->property("isLoading").toBool());
        QVERIFY(composition.viewServices().contactEnrichment->cachedEnrichment(u"ann@acme.example"_s));
    }

    // The integrations' calendar hook and the views share the root's one
    // calendar: what a refused add leaves behind is what the views read.
    void theIntegrationsAndTheViewsShareOneCalendar()
    {
        EventStore::install(std::make_shared<InMemoryEventStore>());
        PersonalDataAccess::setAccess(PersonalDataStore::calendars, false);
        const auto restore = qScopeGuard([] {
            PersonalDataAccess::resetAccess(PersonalDataStore::calendars);
            EventStore::install(nullptr);
        });
        DesktopComposition composition;
        const ViewServices views = composition.viewServices();
        QVERIFY(views.calendar && views.addToCalendar);
        QVERIFY(!views.calendar->lastError());
        const CalendarAddResult added = awaitTask(views.addToCalendar(ExtractedCalendarEvent{.title = u"Lunch"_s}));
        QCOMPARE(added.kind, CalendarAddResult::Kind::accessDenied);
        QCOMPARE(views.calendar->lastError(), std::optional<QString>(added.message));
        QCOMPARE(composition.viewServices().calendar, views.calendar);
    }

    void startUpLoadsTheTrackerThePipelineCountsInto()
    {
        DesktopComposition composition;
        const std::shared_ptr<SubscriptionTracker> tracker = composition.bootstrapServices().subscriptions;
        QVERIFY(tracker);
        const MessageEnvelope envelope = storedEnvelope(u"issue"_s, u"Issue 3"_s, u"digest@list.example"_s);
        awaitTask(composition.state().processNewMessages(u"acc"_s, {envelope}));
        const QList<DetectedSubscription> tracked = tracker->allSubscriptions();
        QCOMPARE(tracked.size(), 1);
        QCOMPARE(tracked.first().senderEmail, u"digest@list.example"_s);
        QCOMPARE(awaitTask(DatabaseManager::shared().read([](DatabaseConnection &db) {
                     return db.fetchInteger(
                         u"SELECT COUNT(*) FROM subscriptions WHERE senderEmail = 'digest@list.example'"_s);
                 })),
                 std::optional<qint64>(1));
    }

    // Start-up's loads fill the lists the pipeline asks, and the end of a
    // sync of all accounts (none here) starts a follow-up scan.
    void theSenderListsLoadAtStartUpAndAnswerThePipeline()
    {
        db->execute(u"INSERT INTO blocked_senders (id, value, blockedAt, entryType) VALUES ('B', 'example.com', ?, 'domain')"_s,
                    {QDateTime::currentDateTimeUtc()});
        db->execute(u"INSERT INTO muted_threads (threadID, mutedAt) VALUES ('quiet', ?)"_s,
                    {QDateTime::currentDateTimeUtc()});
        DesktopComposition composition;
        AppState &state = composition.state();
        const BootstrapServices &startUp = composition.bootstrapServices();
        QVERIFY(startUp.blockedSenders && startUp.mutedThreads && startUp.aliases);
        // The Screener tab edits the same store start-up loads.
        QCOMPARE(static_cast<BlockedSenderLoader *>(state.blockedSenderManager().get()), startUp.blockedSenders.get());
        awaitTask(startUp.blockedSenders->loadBlockedSenders());
        awaitTask(startUp.mutedThreads->loadMutedThreads());
        awaitTask(startUp.aliases->loadAliases());

        QList<MessageEnvelope> envelopes;
        for (const auto &[id, from, thread] : {std::tuple{u"pest"_s, u"x@example.com"_s, u"t1"_s},
                                               std::tuple{u"sub"_s, u"x@sub.example.com"_s, u"t2"_s},
                                               std::tuple{u"hush"_s, u"friend@example.org"_s, u"quiet"_s}}) {
            Message row = schedulingMessage(id, u"Hello"_s);
            row.fromAddress = from;
            row.threadID = thread;
            row.date = QDateTime::currentDateTimeUtc();
            db->insert(row);
            MessageEnvelope envelope;
            envelope.id = id;
            envelope.fromAddress = from;
            envelope.threadID = thread;
            envelope.date = row.date;
            envelopes.append(envelope);
        }
        awaitTask(state.processNewMessages(u"acc"_s, envelopes));
        QVERIFY(db->stored(u"pest"_s).isTrashed);
        QVERIFY(!db->stored(u"sub"_s).isTrashed);
        QVERIFY(db->stored(u"hush"_s).isMuted && db->stored(u"hush"_s).isRead);
        QVERIFY(!db->stored(u"pest"_s).isMuted);

        Message sent = schedulingMessage(u"unanswered"_s, u"Any news?"_s);
        sent.folderPath = u"Sent"_s;
        sent.date = QDateTime::currentDateTimeUtc().addDays(-4);
        db->insert(sent);
        LogRecorder log;
        awaitTask(state.syncAllAccounts());
        QTRY_COMPARE(log.count(u"Follow-up scan: 1 unanswered messages found"_s, QtInfoMsg), 1);
        db->execute(u"DELETE FROM blocked_senders"_s);
        db->execute(u"DELETE FROM muted_threads"_s);
    }
};

ORVANE_TEST_CLASS(DesktopCompositionTests)
#include "DesktopCompositionTests.moc"

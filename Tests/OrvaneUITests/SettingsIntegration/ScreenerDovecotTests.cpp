/*
 * Runs mail through delivery, sync and the screener, then checks that the settings tab, the
 * database rows and later deliveries agree on each sender's fate. Before every case seed() empties
 * the sender lists, builds a new rules engine, blocked-sender manager, state and tab model, and
 * turns the screener on through the tab. A case then calls heldByTheScreener() to get three
 * pending senders and acts on them through the tab or the state. The tab shows what it last
 * loaded, so a change made elsewhere appears only after loadEntries() or loadStats().
 */
#include "DovecotPipelineCase.h"
#include "LogRecorder.h"
#include "TestRegistry.h"
#include "ProcessViewServices.h"
#include "../Settings/SettingsEngines.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Rules/AutomationEngine.h"
#include "OrvaneDomain/SenderLists/BlockedSenderManager.h"
#include "OrvaneUI/Settings/ScreenerTabModel.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

using Decision = ScreenerEntry::ScreenerDecision;

// Written by the tab's switch in seed(), read back in the first case and removed in
// tearDownClass().
const QString gatekeeperKey = u"orvane.feature.gatekeeper_always_on"_s;

QByteArray mail(const QByteArray &from, const QByteArray &messageID, const QByteArray &subject)
{
    return "From: " + from + "\r\nTo: alice@example.org\r\nSubject: " + subject + "\r\nMessage-ID: <" + messageID +
           ">\r\nDate: " + QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toLatin1() + "\r\n\r\nHello.\r\n";
}

// Sorted, so that the comparisons do not depend on the order in which the tab lists its entries.
QStringList senders(const QList<ScreenerEntry> &entries)
{
    QStringList out;
    for (const ScreenerEntry &entry : entries)
        out.append(entry.senderEmail);
    out.sort();
    return out;
}

} // namespace

// The Screener tab over mail a real Dovecot delivered: its always-on switch
// turns the pipeline's screener on, the pipeline fills "screener_queue", and
// the tab lists, counts and decides the senders it holds, with the state's
// decisions and the real rules engine and blocked-sender store the desktop
// program composes.
class ScreenerDovecotTests : public DovecotPipelineCase {
    Q_OBJECT

    std::shared_ptr<AutomationEngine> m_rules;
    // Shared by the pipeline's collaborators, the view services and this class, so a block made in
    // the tab also governs the next sync.
    std::shared_ptr<BlockedSenderManager> m_blocked;
    std::unique_ptr<ScreenerTabModel> m_tab;

    // Asks the table directly, which gives the tab's counters something independent to be compared
    // with.
    qint64 stored(const QString &decision)
    {
        return db->integer(u"SELECT COUNT(*) FROM screener_queue WHERE decision = ?"_s, {decision});
    }

    // Three unknown senders, synced once.
    void heldByTheScreener()
    {
        QVERIFY(deliver(mail("Ann Shopper <ann@shop.example>", "a1@x", "Your order")));
        QVERIFY(deliver(mail("news@paper.example", "n1@x", "Morning briefing")));
        QVERIFY(deliver(mail("Carl <carl@club.example>", "c1@x", "Chess?")));
        sync();
        // The list and the counts are separate loads; without the second the badges would not show
        // the newly held senders.
        awaitTask(m_tab->loadEntries());
        awaitTask(m_tab->loadStats());
    }

protected:
    // The order matters: the collaborators are set before the base class seeds, the engines are
    // put into the services before buildState(), and the tab comes last because its services are
    // taken from the finished state.
    void seed() override
    {
        // Each case's senders are strangers again.
        db->execute(u"DELETE FROM blocked_senders"_s);
        db->execute(u"DELETE FROM contacts"_s);
        m_rules = std::make_shared<AutomationEngine>();
        m_blocked = std::make_shared<BlockedSenderManager>(DatabaseManager::shared());
        m_collaborators.automationEngine = m_rules;
        m_collaborators.blockedSenders = m_blocked;
        // The lambda holds its own shared pointer, so the engine lives as long as the callback
        // does. The rules run synchronously; co_return only gives the function the task type that
        // is expected of it.
        m_collaborators.screenerDecisions = [rules = m_rules](QString sender, Decision decision) -> orvane::Task<> {
            rules->processScreenerDecision(sender, decision);
            co_return;
        };
        DovecotPipelineCase::seed();
        m_services.automationEngine = m_rules;
        m_services.blockedSenders = m_blocked;
        buildState();
        m_tab = std::make_unique<ScreenerTabModel>(UserDefaults::standard());
        m_tab->useServices(test::withSettingsEngines(stateViewServices(*m_state)));
        // Goes through the tab rather than writing the setting, so every case depends on the
        // switch really reaching the settings.
        m_tab->setGatekeeperAlwaysOn(true);
    }

    // The tab goes first, while the state behind its services still exists. The setting is removed
    // because the standard settings are shared with whatever runs after this class.
    void tearDownClass() override
    {
        m_tab.reset();
        UserDefaults::standard().remove(gatekeeperKey);
        DovecotPipelineCase::tearDownClass();
    }

private Q_SLOTS:
    void unknownSendersAreListedAndCounted()
    {
        QCOMPARE(UserDefaults::standard().boolValue(gatekeeperKey), std::optional(true));
        heldByTheScreener();
        QCOMPARE(senders(m_tab->filteredEntries()),
                 (QStringList{u"ann@shop.example"_s, u"carl@club.example"_s, u"news@paper.example"_s}));
        // The badges are the table's own counts.
        QCOMPARE(m_tab->pendingCount(), stored(u"pending"_s));
        // The literal is needed beside the comparison above, which would also hold if both sides
        // were 0.
        QCOMPARE(m_tab->pendingCount(), 3);
        QCOMPARE(m_tab->approvedCount(), 0);
        QVERIFY(m_tab->showsBulkActions());

        const ScreenerEntry ann = *std::find_if(m_tab->pendingEntries().cbegin(), m_tab->pendingEntries().cend(),
                                                [](const ScreenerEntry &e) { return e.senderEmail == u"ann@shop.example"; });
        QCOMPARE(ann.senderName, std::optional(u"Ann Shopper"_s));
        QCOMPARE(ann.senderDomain, u"shop.example"_s);
        QCOMPARE(ann.messageCount, 1);
        QCOMPARE(ann.sampleSubject, std::optional(u"Your order"_s));

        // A search in another case finds the domain; a trailing blank is kept.
        m_tab->setSearchText(u"SHOP.Example"_s);
        QCOMPARE(senders(m_tab->filteredEntries()), QStringList{u"ann@shop.example"_s});
        QCOMPARE(m_tab->visibleCount(), 1);
        m_tab->setSearchText(u"shop "_s);
        // If the blank were trimmed, "shop" would match shop.example and the count would be 1.
        QCOMPARE(m_tab->visibleCount(), 0);
        QVERIFY(!m_tab->showsBulkActions());
        m_tab->setSearchText({});
        // Nothing has been decided yet, so this filter is empty although three senders are still
        // pending, and the bulk actions go away with the rows.
        m_tab->setFilterIndex(int(ScreenerFilter::approved));
        QCOMPARE(m_tab->visibleCount(), 0);
        QVERIFY(!m_tab->showsBulkActions());
        QCOMPARE(m_tab->emptyMessage(), u"No approved senders yet.\nApprove senders from the Pending tab."_s);
    }

    // Takes one sender through each of approve, reject and block, then follows the result from the
    // messages and the block list to the counters, the list and the next sync.
    void eachDecisionReachesTheDatabaseAndTheList()
    {
        heldByTheScreener();
        const QString carlsMail = idOf(u"<c1@x>"_s);
        const QString newsMail = idOf(u"<n1@x>"_s);
        awaitTask(m_tab->decideSender(u"ann@shop.example"_s, Decision::approve));
        awaitTask(m_tab->decideSender(u"news@paper.example"_s, Decision::reject));
        awaitTask(m_tab->decideSender(u"carl@club.example"_s, Decision::block));

        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE LOWER(fromAddress) = 'ann@shop.example' "
                             "AND screenerStatus = 'approved'"_s),
                 1);
        // A rejected sender's held mail is marked and trashed, while blocking also leaves an entry
        // for the address in blocked_senders.
        QCOMPARE(db->stored(newsMail).screenerStatus, std::optional(ScreenerStatus::rejected));
        QCOMPARE(db->stored(newsMail).isTrashed, true);
        QCOMPARE(db->stored(carlsMail).isTrashed, true);
        QCOMPARE(db->row(u"SELECT entryType FROM blocked_senders WHERE value = 'carl@club.example'"_s)->text(u"entryType"_s),
                 u"address"_s);
        QCOMPARE(m_tab->approvedCount(), stored(u"approved"_s));
        QCOMPARE(m_tab->rejectedCount(), stored(u"rejected"_s));
        // The queue stores a block as "rejected" too, so one reject and one block make 2.
        QCOMPARE(m_tab->rejectedCount(), 2);
        QCOMPARE(m_tab->pendingCount(), 0);

        // This filter shows rejected and blocked senders together; the decision on each entry
        // still tells them apart, though the queue's own column does not.
        m_tab->setFilterIndex(int(ScreenerFilter::blocked));
        QHash<QString, QString> shown;
        for (const ScreenerEntry &entry : m_tab->filteredEntries())
            shown.insert(entry.senderEmail, toString(*entry.decision));
        QCOMPARE(shown, (QHash<QString, QString>{{u"news@paper.example"_s, u"reject"_s},
                                                 {u"carl@club.example"_s, u"block"_s}}));
        // match() searches from the first row down. With no hit, value(0) yields an invalid index
        // whose text is empty, so the comparison below fails instead of reading past the list.
        const QModelIndex carl = m_tab->entriesModel()->match(m_tab->entriesModel()->index(0, 0),
                                                             ScreenerEntriesModel::SenderEmailRole,
                                                             u"carl@club.example"_s)
                                     .value(0);
        QCOMPARE(carl.data(ScreenerEntriesModel::DecisionRole).toString(), u"block"_s);

        // The blocked sender's next message goes to the trash; the approved one's does not.
        QVERIFY(deliver(mail("carl@club.example", "c2@x", "Chess again?")));
        QVERIFY(deliver(mail("ann@shop.example", "a3@x", "Thanks")));
        sync();
        QCOMPARE(db->stored(idOf(u"<c2@x>"_s)).isTrashed, true);
        QCOMPARE(db->stored(idOf(u"<a3@x>"_s)).isTrashed, false);
        // Mail from an approved sender is no longer screened at all, so it has no status, unlike
        // the first message, which was held and then marked approved.
        QCOMPARE(db->stored(idOf(u"<a3@x>"_s)).screenerStatus, std::nullopt);
    }

    // The tab still has its pending filter, so the three held senders are the visible ones and the
    // list is empty once they are approved. The log must hold one line for the whole batch, not
    // one per sender.
    void approveAllVisibleDecidesEachOnceAndLogsOnce()
    {
        heldByTheScreener();
        LogRecorder log;
        awaitTask(m_tab->bulkDecideShown(Decision::approve));
        QCOMPARE(log.count(u"Bulk screener: approve for 3 senders"_s, QtInfoMsg), 1);
        QCOMPARE(stored(u"approved"_s), 3);
        QCOMPARE(m_tab->approvedCount(), 3);
        QCOMPARE(m_tab->visibleCount(), 0);
        QCOMPARE(m_tab->emptyMessage(), u"No senders waiting for review.\nNew unknown senders will appear here."_s);
    }

    // The decision goes through the state, behind the tab's back. Loading the entries drops Carl
    // from the list but leaves the badge at 3; only loadStats() brings it down to 2.
    void refreshReloadsTheListButNotTheCounts()
    {
        heldByTheScreener();
        // Decided elsewhere (the message list's own screener banner, say).
        awaitTask(m_state->approveScreenerSender(u"carl@club.example"_s));
        awaitTask(m_tab->loadEntries());
        QCOMPARE(senders(m_tab->filteredEntries()), (QStringList{u"ann@shop.example"_s, u"news@paper.example"_s}));
        QCOMPARE(m_tab->pendingCount(), 3);
        awaitTask(m_tab->loadStats());
        QCOMPARE(m_tab->pendingCount(), 2);
    }
};

ORVANE_TEST_CLASS(ScreenerDovecotTests)
#include "ScreenerDovecotTests.moc"

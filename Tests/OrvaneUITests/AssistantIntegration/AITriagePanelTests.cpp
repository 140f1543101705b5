#include "AppStateEngines.h"
#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "ProcessViewServices.h"
#include "ProcessStores.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneUI/Assistant/AITriagePanelModel.h"
#include "OrvaneUI/Assistant/TriageViewModel.h"
#include "OrvaneUI/Shell/ViewSession.h"

#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

using namespace orvane;
using namespace orvane::test;
using namespace orvane::ui;
using namespace Qt::StringLiterals;

namespace {

const QString panelLog = u"Unhandled error in AITriagePanelView: "_s;

} // namespace

// The panel's actions over the real encrypted database and application
// state: "Apply" of a snooze suggestion, a chosen quick reply and the
// quick-action bar.
class AITriagePanelTests : public RepositoryTestCase {
    Q_OBJECT

    std::unique_ptr<test::DesktopState> m_state;
    std::unique_ptr<ViewSession> m_session;
    std::unique_ptr<TriageViewModel> m_model;
    std::unique_ptr<AITriagePanelModel> m_panel;
    const QDateTime m_now = QDateTime(QDate(2026, 3, 4), QTime(10, 0));

    void seed() override
    {
        db->addAccount(u"acct"_s);
        Message message = makeMessage(u"m1"_s, u"acct"_s);
        message.folderPath = u"INBOX"_s;
        message.subject = u"Review"_s;
        db->insert(message);
    }

    // Each test's panel over fresh state (the base class seeds the rows
    // in its own init).
    void preparePanel()
    {
        m_state = std::make_unique<test::DesktopState>(desktopAccountManager(), processStore());
        m_session = std::make_unique<ViewSession>();
        m_model = std::make_unique<TriageViewModel>();
        m_panel = std::make_unique<AITriagePanelModel>();
        m_panel->setViewModel(m_model.get());
        ViewServices services = stateViewServices(*m_state);
        services.repository = &test::processRepository();
        m_panel->useServices(std::move(services));
        m_panel->setSession(m_session.get());
        m_panel->setClock([this] { return m_now; });
        m_model->setMessageID(u"m1"_s);
    }

private Q_SLOTS:
    void cleanup()
    {
        QVERIFY(drainDetachedTasks());
        m_panel.reset();
        m_model.reset();
        m_session.reset();
        m_state.reset();
    }

    // The message leaves the list at once and is stored snoozed; its id
    // stays hidden until the list's next refresh.
    void applyStoresTheSnooze()
    {
        preparePanel();
        LogRecorder log;
        m_model->setSnoozeSuggestion(SnoozePreset::tomorrow);
        m_panel->applySnooze();
        QVERIFY(m_state->pendingRemovalIDs().contains(u"m1"_s));
        QVERIFY(drainDetachedTasks());
        QCOMPARE(db->stored(u"m1"_s).snoozedUntil, targetDate(SnoozePreset::tomorrow, m_now));
        QVERIFY(m_state->pendingRemovalIDs().contains(u"m1"_s));
        QCOMPARE(log.count(panelLog), 0);
    }

    void applyThatFailsBringsTheMessageBack()
    {
        preparePanel();
        LogRecorder log;
        m_panel->setSnoozeWriter([](QString, QDateTime) -> orvane::Task<> {
            throw std::runtime_error("disk full");
            co_return;
        });
        m_model->setSnoozeSuggestion(SnoozePreset::nextWeek);
        m_panel->applySnooze();
        QVERIFY(drainDetachedTasks());
        QVERIFY(!m_state->pendingRemovalIDs().contains(u"m1"_s));
        QCOMPARE(log.countIn(u"com.orvane.app.AITriagePanelView"_s, panelLog), 1);
        QVERIFY(!db->stored(u"m1"_s).snoozedUntil);
    }

    // A custom suggestion, or no message, does nothing at all.
    void applyWithNothingToApply()
    {
        preparePanel();
        LogRecorder log;
        m_model->setSnoozeSuggestion(SnoozePreset::custom);
        m_panel->applySnooze();
        m_model->setSnoozeSuggestion(SnoozePreset::tonight);
        m_model->setMessageID(std::nullopt);
        m_panel->applySnooze();
        QVERIFY(drainDetachedTasks());
        QVERIFY(m_state->pendingRemovalIDs().isEmpty());
        QVERIFY(!db->stored(u"m1"_s).snoozedUntil);
        QCOMPARE(log.count(panelLog), 0);
    }

    // The suggestion says when "Apply" snoozes until, and "Apply" is offered
    // only while that moment is still to come: "Tonight" from eight in the
    // evening is said to have passed, and an "Apply" clicked then says so.
    void applyOffersOnlyWhatCanBeDone()
    {
        preparePanel();
        QDateTime now = QDateTime(QDate(2026, 3, 4), QTime(19, 30));
        m_panel->setClock([&now] { return now; });
        QSignalSpy changed(m_panel.get(), &AITriagePanelModel::snoozeChoiceChanged);
        QCOMPARE(m_panel->snoozeChoice(), QString());
        QVERIFY(!m_panel->canApplySnooze());
        m_model->setSnoozeSuggestion(SnoozePreset::tonight);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(m_panel->snoozeChoice(), u"Tonight, 8:00 PM"_s);
        QVERIFY(m_panel->canApplySnooze());

        now = QDateTime(QDate(2026, 3, 4), QTime(20, 30));
        QCOMPARE(m_panel->snoozeChoice(), u"Tonight has passed"_s);
        QVERIFY(!m_panel->canApplySnooze());
        m_panel->applySnooze();
        QCOMPARE(m_state->transientError().value_or(QString()), u"Tonight has passed."_s);
        QCOMPARE(changed.size(), 2);
        QVERIFY(drainDetachedTasks());
        QVERIFY(m_state->pendingRemovalIDs().isEmpty());
        QVERIFY(!db->stored(u"m1"_s).snoozedUntil);

        m_model->setSnoozeSuggestion(SnoozePreset::tomorrow);
        QVERIFY(m_panel->canApplySnooze());
        QVERIFY(m_panel->snoozeChoice().startsWith(u"Tomorrow Morning, Thu, 8:00"_s));
    }

    // A card leaves its text for the compose window and opens a reply to
    // the selected message; Snooze and Label open the window's own choices
    // for the shown message, and say why not without one.
    void quickReplyAndQuickActions()
    {
        preparePanel();
        m_state->setSelectedMessageIDs({u"m1"_s});
        const AIQuickReply reply(u"Sounds good, see you then."_s, ReplyTone::friendly, 0.85);
        m_model->setReplies({reply});
        m_panel->chooseReply(reply.idText());
        QCOMPARE(m_session->pendingComposeBodyText(), u"Sounds good, see you then."_s);
        QTRY_VERIFY_WITH_TIMEOUT(m_state->composeContext().has_value(), kWaitMs);
        QVERIFY(m_state->composeContext()->mode.kind == ComposeContext::Mode::Kind::reply);
        QCOMPARE(m_state->composeContext()->mode.messageID, u"m1"_s);
        QCOMPARE(m_state->composeContext()->accountID, std::optional<QString>(u"acct"_s));

        m_state->setComposeContext(std::nullopt);
        QSignalSpy snoozeChoices(m_panel.get(), &AITriagePanelModel::snoozeRequested);
        QSignalSpy labelPrompts(m_session.get(), &ViewSession::labelPromptRequested);
        m_panel->runQuickAction(u"snooze"_s);
        m_panel->runQuickAction(u"label"_s);
        QVERIFY(drainDetachedTasks());
        QCOMPARE(snoozeChoices, (QList<QVariantList>{{u"m1"_s}}));
        QCOMPARE(labelPrompts, (QList<QVariantList>{{u"m1"_s}}));
        QVERIFY(!m_state->transientError());
        QVERIFY(!m_state->composeContext());
        QVERIFY(m_state->pendingRemovalIDs().isEmpty());
        m_model->setMessageID(std::nullopt);
        m_panel->runQuickAction(u"snooze"_s);
        QCOMPARE(m_state->transientError(), std::optional(u"Open a message to snooze it."_s));
        m_panel->runQuickAction(u"label"_s);
        QCOMPARE(m_state->transientError(), std::optional(u"Open a message to label it."_s));
        QCOMPARE(snoozeChoices.size() + labelPrompts.size(), 2);
        m_model->setMessageID(u"m1"_s);
        m_panel->runQuickAction(u"forward"_s);
        QTRY_VERIFY_WITH_TIMEOUT(m_state->composeContext().has_value(), kWaitMs);
        QVERIFY(m_state->composeContext()->mode.kind == ComposeContext::Mode::Kind::forward);
    }

    // The provider menu offers only the services that answer: on-device
    // requests always fail, so that choice is not there.
    void providersThatAnswer()
    {
        QStringList values;
        for (const QVariant &row : AITriagePanelModel::providers())
            values << row.toMap().value(u"value"_s).toString() + u'=' + row.toMap().value(u"text"_s).toString();
        QCOMPARE(values, (QStringList{u"claude=Claude"_s, u"gemini=Gemini"_s}));
    }

    // Archive acts on the list's selection through the state, and with
    // nothing selected archives nothing.
    void archiveTheSelection()
    {
        preparePanel();
        m_panel->runQuickAction(u"archive"_s);
        QVERIFY(drainDetachedTasks());
        QVERIFY(!db->stored(u"m1"_s).isArchived);
        m_state->setSelectedMessageIDs({u"m1"_s});
        m_panel->runQuickAction(u"archive"_s);
        QTRY_VERIFY_WITH_TIMEOUT(db->stored(u"m1"_s).isArchived, kWaitMs);
        QVERIFY(!db->stored(u"m1"_s).isInbox);
        QCOMPARE(m_model->messageIDText(), u"m1"_s);
    }
};

ORVANE_TEST_CLASS(AITriagePanelTests)
#include "AITriagePanelTests.moc"

/*
 * Checks how AppState and its PlatformHooks call out to the platform, both with hooks supplied and
 * without. Missing hooks must be harmless: the export answers with a failure result and the others
 * do nothing. Supplied hooks are small lambdas or coroutines that record their arguments, and some
 * wait on an AsyncResult used as a gate, so a test can look at the moment when a hook has started
 * but not ended. Sender filtering is tested on its own first and then through the hand-off that
 * uses it.
 */
#include "AppStateEngines.h"
#include "AwaitTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneDomain/App/AppState.h"

#include <QTest>

#include <memory>

using namespace orvane;

namespace {

// Fills in the sender and leaves everything else at its default. A name of nullopt means the
// message had no display name, which is a different input from a name that is present but empty.
MessageEnvelope envelopeFrom(std::optional<QString> name, QString address)
{
    MessageEnvelope envelope;
    envelope.fromName = std::move(name);
    envelope.fromAddress = std::move(address);
    return envelope;
}

// Two unrelated kinds of link, so that a hook given the base type can be seen to tell them apart.
struct VideoCallLink final : OpenableMeetingLink {
    QString url;
};
struct OtherLink final : OpenableMeetingLink {};

} // namespace

using Envelopes = QList<MessageEnvelope>;
using Senders = QList<NewSender>;

class AppStatePlatformHookTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { m_env = std::make_unique<test::TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    void exportWithoutAHookSaysSo()
    {
        AppState state{test::desktopAccountManager(), test::processStore()};
        const BigQueryExportResult result = ORV_AWAIT(state.triggerBigQueryExport());
        // A missing hook is reported as an ordinary result with a text, so the caller needs no
        // separate path for it.
        QCOMPARE(result, (BigQueryExportResult{false, 0, QStringLiteral("BigQuery export handler not configured")}));
    }

    void exportReturnsTheHooksAnswerUnchanged_data()
    {
        QTest::addColumn<bool>("success");
        QTest::addColumn<qint64>("rows");
        QTest::addColumn<QString>("error");

        QTest::newRow("success") << true << qint64(12) << QString();
        QTest::newRow("failure with a text") << false << qint64(0) << "Endpoint refused the upload";
    }

    void exportReturnsTheHooksAnswerUnchanged()
    {
        QFETCH(bool, success);
        QFETCH(qint64, rows);
        QFETCH(QString, error);
        // The table column is a plain QString and cannot hold "no error", so an empty text stands
        // for it and becomes nullopt here.
        const BigQueryExportResult answer{success, rows,
                                          error.isEmpty() ? std::nullopt : std::optional<QString>(error)};
        int calls = 0;
        AppState::PlatformHooks hooks;
        // The answer is captured by value, while the counter is a reference to a local declared
        // before the state and so still there for as long as the hook is.
        hooks.bigQueryExport = [answer, &calls]() -> orvane::Task<BigQueryExportResult> {
            ++calls;
            co_return answer;
        };
        AppState state{test::desktopAccountManager(), test::processStore(), std::move(hooks)};
        QCOMPARE(ORV_AWAIT(state.triggerBigQueryExport()), answer);
        QCOMPARE(calls, 1);
    }

    // A call of a hook runs to its end even when the hooks (the state that
    // holds them) are gone first.
    void aHookCallOutlivesItsHooks()
    {
        // Copies of the gate share one result: the hook waits on its own copy and is released by
        // setValue() on this one.
        AsyncResult<void> gate;
        bool done = false;
        auto hooks = std::make_unique<AppState::PlatformHooks>();
        // Held by the closure through a shared pointer. The increment after the wait has to read
        // that capture, so it works only if the closure is still alive by then.
        auto resumed = std::make_shared<int>(0);
        // Reads its capture after the wait: the closure must still be there.
        hooks->postBootstrap = [gate, resumed]() -> orvane::Task<> {
            co_await gate;
            ++*resumed;
        };
        // This relies on the task running at once up to the gate: h is read before the first wait
        // and not after it, so the reset below does not leave it dangling in use. The lambda
        // captures nothing, so its own end does not matter to the coroutine either.
        orvane::Task<> run = [](const AppState::PlatformHooks &h, bool &flag) -> orvane::Task<> {
            co_await h.runPostBootstrap();
            flag = true;
        }(*hooks, done);
        // The hooks have to go while the call is still waiting; opening the gate first would let
        // it finish with its owner in place.
        hooks.reset();
        gate.setValue();
        QTRY_VERIFY(done);
        ORV_AWAIT(std::move(run));
        QCOMPARE(*resumed, 1);
    }

    // A sender counts when both its name and its address are present and not empty. Nothing is
    // merged: in the last row the unnamed sender drops out and the two equal ones both stay.
    void newSendersAreTheNamedOnes_data()
    {
        QTest::addColumn<Envelopes>("envelopes");
        QTest::addColumn<Senders>("expected");

        QTest::newRow("named sender") << Envelopes{envelopeFrom(QStringLiteral("Ann"), "ann@example.org")}
                                      << Senders{{"Ann", "ann@example.org"}};
        QTest::newRow("no display name") << Envelopes{envelopeFrom(std::nullopt, "ann@example.org")} << Senders{};
        QTest::newRow("empty display name") << Envelopes{envelopeFrom(QString(""), "ann@example.org")} << Senders{};
        QTest::newRow("empty address") << Envelopes{envelopeFrom(QStringLiteral("Ann"), "")} << Senders{};
        QTest::newRow("repeats kept, in order")
            << Envelopes{envelopeFrom(QStringLiteral("Ann"), "ann@example.org"),
                         envelopeFrom(std::nullopt, "bob@example.org"),
                         envelopeFrom(QStringLiteral("Ann"), "ann@example.org")}
            << Senders{{"Ann", "ann@example.org"}, {"Ann", "ann@example.org"}};
    }

    void newSendersAreTheNamedOnes()
    {
        QFETCH(Envelopes, envelopes);
        QFETCH(Senders, expected);
        QCOMPARE(NewSender::from(envelopes), expected);
    }

    void newSenderHandOffDoesNotWaitForTheHook()
    {
        AsyncResult<void> gate;
        QList<Senders> received;
        bool finished = false;
        AppState::PlatformHooks hooks;
        // Runs up to the gate within the hand-off itself, which is why the senders can be checked
        // straight after the call.
        hooks.newSenders = [&, gate](Senders senders) -> orvane::Task<> {
            received.append(senders);
            co_await gate;
            finished = true;
        };

        // No sender is left after filtering, so the hook is not called. A call with an empty list
        // would have added an empty entry to received.
        hooks.handOffNewSenders({envelopeFrom(std::nullopt, "bob@example.org")});
        QVERIFY(received.isEmpty());

        hooks.handOffNewSenders({envelopeFrom(QStringLiteral("Ann"), "ann@example.org")});
        QCOMPARE(received, QList<Senders>({Senders{{"Ann", "ann@example.org"}}}));
        QVERIFY(!finished);
        // The hook has to end before the test does, because it writes to locals of this function
        // by reference.
        gate.setValue();
        QTRY_VERIFY(finished);
    }

    void synchronousHooksAreCalledWithTheirArguments()
    {
        VideoCallLink link;
        link.url = QStringLiteral("https://meet.example.org/abc");
        AppState unset{test::desktopAccountManager(), test::processStore()};
        unset.updateDockBadge(3); // unset: nothing to call, nothing to fail
        AppState::PlatformHooks().showMeetingLink(link);

        QList<qint64> badges;
        QStringList opened;
        AppState::PlatformHooks hooks;
        hooks.dockBadgeUpdate = [&](qint64 count) { badges.append(count); };
        // The hook sees the base type and has to find out the kind itself. The cast gives null for
        // OtherLink, so that link is passed to the hook but leaves no entry in opened.
        hooks.openMeetingLink = [&](const OpenableMeetingLink &value) {
            if (const auto *call = dynamic_cast<const VideoCallLink *>(&value))
                opened.append(call->url);
        };
        // The hooks are passed without a move because the same object is called directly further
        // down.
        AppState state{test::desktopAccountManager(), test::processStore(), hooks};
        // Zero is passed on like any other count, so a hook can react to the number dropping to
        // nothing.
        state.updateDockBadge(0);
        state.updateDockBadge(7);
        hooks.showMeetingLink(link);
        hooks.showMeetingLink(OtherLink());
        QCOMPARE(badges, QList<qint64>({0, 7}));
        QCOMPARE(opened, QStringList({"https://meet.example.org/abc"}));
    }

    void searchIndexHooksAreAwaitedWithTheirArguments()
    {
        const AppState::PlatformHooks unset;
        // With no hook set, both calls still return something that can be awaited, and it
        // completes.
        ORV_AWAIT(unset.indexInSpotlight("a", {}));
        ORV_AWAIT(unset.removeFromSpotlight({"m1"}));

        QStringList calls;
        AppState::PlatformHooks hooks;
        hooks.spotlightIndex = [&](QString accountID, QList<MessageEnvelope> envelopes) -> orvane::Task<> {
            calls.append(accountID + ":" + QString::number(envelopes.size()));
            co_return;
        };
        hooks.spotlightRemove = [&](QStringList ids) -> orvane::Task<> {
            calls.append("remove:" + ids.join(','));
            co_return;
        };
        ORV_AWAIT(hooks.indexInSpotlight("a", {envelopeFrom(std::nullopt, "x@example.org")}));
        // An empty list of ids does not reach the hook; otherwise a bare "remove:" would stand
        // between the two expected entries.
        ORV_AWAIT(hooks.removeFromSpotlight({}));
        ORV_AWAIT(hooks.removeFromSpotlight({"m1", "m2"}));
        QCOMPARE(calls, QStringList({"a:1", "remove:m1,m2"}));
    }

private:
    std::unique_ptr<test::TestEnvironment> m_env;
};

ORVANE_TEST_CLASS(AppStatePlatformHookTests)
#include "PlatformHookTests.moc"

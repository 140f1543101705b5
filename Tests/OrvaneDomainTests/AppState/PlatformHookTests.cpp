#include "AppStateEngines.h"
#include "AwaitTask.h"
#include "SignalRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneDomain/App/AppState.h"

#include <QTest>

#include <memory>

using namespace orvane;
using test::SignalRecorder;

namespace {

MessageEnvelope envelopeFrom(std::optional<QString> name, QString address)
{
    MessageEnvelope envelope;
    envelope.fromName = std::move(name);
    envelope.fromAddress = std::move(address);
    return envelope;
}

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
        AppState state{test::desktopAccountManager()};
        const BigQueryExportResult result = ORV_AWAIT(state.triggerBigQueryExport());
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
        const BigQueryExportResult answer{success, rows,
                                          error.isEmpty() ? std::nullopt : std::optional<QString>(error)};
        AppState state{test::desktopAccountManager()};
        int calls = 0;
        state.setBigQueryExportHandler([answer, &calls]() -> orvane::Task<BigQueryExportResult> {
            ++calls;
            co_return answer;
        });
        QCOMPARE(ORV_AWAIT(state.triggerBigQueryExport()), answer);
        QCOMPARE(calls, 1);
    }

    // The closure stored when the call starts is the one that finishes, even
    // if the hook is replaced while it is suspended.
    void aHookReplacedDuringACallDoesNotDisturbIt()
    {
        AppState state{test::desktopAccountManager()};
        AsyncResult<void> gate;
        state.setPostBootstrapHandler([gate, &state]() -> orvane::Task<> {
            state.setPostBootstrapHandler(nullptr);
            co_await gate;
        });
        bool done = false;
        orvane::Task<> run = [](AppState &s, bool &flag) -> orvane::Task<> {
            co_await s.runPostBootstrapHandler();
            flag = true;
        }(state, done);
        QVERIFY(!state.postBootstrapHandler());
        gate.setValue();
        QTRY_VERIFY(done);
        ORV_AWAIT(std::move(run));
    }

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
        AppState state{test::desktopAccountManager()};
        AsyncResult<void> gate;
        QList<Senders> received;
        bool finished = false;
        state.setNewSendersHandler([&, gate](Senders senders) -> orvane::Task<> {
            received.append(senders);
            co_await gate;
            finished = true;
        });

        state.handOffNewSenders({envelopeFrom(std::nullopt, "bob@example.org")});
        QVERIFY(received.isEmpty());

        state.handOffNewSenders({envelopeFrom(QStringLiteral("Ann"), "ann@example.org")});
        QCOMPARE(received, QList<Senders>({Senders{{"Ann", "ann@example.org"}}}));
        QVERIFY(!finished);
        gate.setValue();
        QTRY_VERIFY(finished);
    }

    void synchronousHooksAreCalledWithTheirArguments()
    {
        AppState state{test::desktopAccountManager()};
        VideoCallLink link;
        link.url = QStringLiteral("https://meet.example.org/abc");
        state.updateDockBadge(3); // unset: nothing to call, nothing to fail
        state.openMeetingLink(link);

        QList<qint64> badges;
        QStringList opened;
        state.setDockBadgeUpdateHandler([&](qint64 count) { badges.append(count); });
        state.setOpenMeetingLinkHandler([&](const OpenableMeetingLink &value) {
            if (const auto *call = dynamic_cast<const VideoCallLink *>(&value))
                opened.append(call->url);
        });
        state.updateDockBadge(0);
        state.updateDockBadge(7);
        state.openMeetingLink(link);
        state.openMeetingLink(OtherLink());
        QCOMPARE(badges, QList<qint64>({0, 7}));
        QCOMPARE(opened, QStringList({"https://meet.example.org/abc"}));
    }

    void searchIndexHooksAreAwaitedWithTheirArguments()
    {
        AppState state{test::desktopAccountManager()};
        ORV_AWAIT(state.indexInSpotlight("a", {}));
        ORV_AWAIT(state.removeFromSpotlight({"m1"}));

        QStringList calls;
        state.setSpotlightIndexHandler([&](QString accountID, QList<MessageEnvelope> envelopes) -> orvane::Task<> {
            calls.append(accountID + ":" + QString::number(envelopes.size()));
            co_return;
        });
        state.setSpotlightRemoveHandler([&](QStringList ids) -> orvane::Task<> {
            calls.append("remove:" + ids.join(','));
            co_return;
        });
        ORV_AWAIT(state.indexInSpotlight("a", {envelopeFrom(std::nullopt, "x@example.org")}));
        ORV_AWAIT(state.removeFromSpotlight({}));
        ORV_AWAIT(state.removeFromSpotlight({"m1", "m2"}));
        QCOMPARE(calls, QStringList({"a:1", "remove:m1,m2"}));
    }

    void writingTheSameHookAgainIsAnnounced()
    {
        AppState state{test::desktopAccountManager()};
        SignalRecorder recorder(&state);
        const AppState::SpotlightRemoveHandler hook = [](QStringList) -> orvane::Task<> { co_return; };
        state.setSpotlightRemoveHandler(hook);
        state.setSpotlightRemoveHandler(hook);
        QCOMPARE(recorder.count("spotlightRemoveHandlerChanged"), 2);
    }

private:
    std::unique_ptr<test::TestEnvironment> m_env;
};

ORVANE_TEST_CLASS(AppStatePlatformHookTests)
#include "PlatformHookTests.moc"

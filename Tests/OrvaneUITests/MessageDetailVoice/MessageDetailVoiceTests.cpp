#include "FakeMessageDetailServices.h"
#include "PrivatePulseAudio.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "TestWaits.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/Voice/VoiceEngine.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"
#include "PlatformDesktop/Speech/LinuxSpeechServices.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>


using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

const QString longText = u"The quarterly review moves to Thursday afternoon. Please bring the figures for the "
                         u"northern region, the draft of the budget and your notes from the last meeting, "
                         u"so that we can settle the open questions before the end of the month."_s;

Message withText(const QString &id, const QString &text)
{
    Message m;
    m.id = id;
    m.accountID = u"acc"_s;
    m.fromAddress = u"ann@example.org"_s;
    m.subject = u"Review"_s;
    m.bodyText = text;
    m.labels = {u"INBOX"_s};
    return m;
}

} // namespace

// Read Aloud and Stop Reading from the reading pane through the real voice
// engine: the flag follows the speech to its end, however long it runs.
// One PulseAudio and one home for the suite, as speech-dispatcher's client
// keeps the runtime folder it first saw.
class MessageDetailVoiceTests : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<PrivatePulseAudio> m_pulse;
    std::unique_ptr<VoiceEngine> m_engine;
    std::unique_ptr<UserDefaults> m_defaults;
    std::shared_ptr<FakeMessageDetailServices> m_services;

    std::unique_ptr<MessageDetailViewModel> showing(const QString &id)
    {
        auto vm = std::make_unique<MessageDetailViewModel>(m_services, *m_defaults);
        vm->useServices({.voice = m_engine.get()});
        QSignalSpy loaded(vm.get(), &MessageDetailViewModel::selectionLoaded);
        vm->setSelectedMessageIDs({id});
        if (loaded.isEmpty() && !loaded.wait(kWaitMs))
            return nullptr;
        return vm;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_pulse = std::make_unique<PrivatePulseAudio>();
        QString error;
        QVERIFY2(m_pulse->start(&error), qPrintable(error));
        m_engine = std::make_unique<VoiceEngine>(platform::linuxSpeechServices());
        m_defaults = std::make_unique<UserDefaults>(u"test.messageDetailVoice"_s);
        m_defaults->set(u"general.markAsReadDelay"_s, 60);
        m_services = std::make_shared<FakeMessageDetailServices>();
        m_services->messages.insert(u"short"_s, withText(u"short"_s, u"Hi."_s));
        m_services->messages.insert(u"long"_s, withText(u"long"_s, longText));
        m_services->messages.insert(u"blank"_s, withText(u"blank"_s, u"  \n\t \n"_s));
    }
    void cleanupTestCase()
    {
        m_engine->stopSpeaking();
        m_engine.reset();
        PrivatePulseAudio::stopSpeechDispatcher(m_env->runtimeDir());
        m_pulse.reset();
        m_env.reset();
    }
    void cleanup() { QTRY_VERIFY_WITH_TIMEOUT(!m_engine->isSpeaking(), 60000); }

    // A short text and a long one both clear the flag by themselves, each
    // only once the engine has fallen silent.
    void theFlagFollowsTheSpeechToItsEnd_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("short") << u"short"_s;
        QTest::newRow("long") << u"long"_s;
    }
    void theFlagFollowsTheSpeechToItsEnd()
    {
        QFETCH(QString, id);
        auto vm = showing(id);
        QVERIFY(vm);
        QList<bool> speakingWhenCleared;
        connect(vm->toolbar(), &MessageToolbarModel::readAloudChanged, this, [&] {
            if (!vm->toolbar()->isReadingAloud())
                speakingWhenCleared.append(m_engine->isSpeaking());
        });
        QElapsedTimer clock;
        clock.start();
        vm->toolbar()->toggleReadAloud();
        QVERIFY(vm->toolbar()->isReadingAloud());
        QVERIFY(m_engine->isSpeaking());
        QTRY_VERIFY_WITH_TIMEOUT(!vm->toolbar()->isReadingAloud(), 90000);
        QCOMPARE(speakingWhenCleared, QList<bool>{false});
        // The long text is still being read well past the first look.
        if (id == u"long")
            QVERIFY2(clock.elapsed() > 2000, qPrintable(QString::number(clock.elapsed())));
    }

    // "Stop Reading" clears the flag at once and silences the engine; the
    // reading then writes nothing more into the pane. A body of blanks and
    // line breaks starts nothing.
    void stoppingAndBlankText()
    {
        auto vm = showing(u"long"_s);
        QVERIFY(vm);
        QSignalSpy changes(vm->toolbar(), &MessageToolbarModel::readAloudChanged);
        vm->toolbar()->toggleReadAloud();
        QVERIFY(m_engine->isSpeaking());
        vm->toolbar()->toggleReadAloud();
        QVERIFY(!vm->toolbar()->isReadingAloud());
        QCOMPARE(changes.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!m_engine->isSpeaking(), 10000);
        // The reading ends at its next look at the silent engine.
        QVERIFY(drainDetachedTasks());
        QCOMPARE(changes.size(), 2);
        QVERIFY(!vm->toolbar()->isReadingAloud());

        auto blank = showing(u"blank"_s);
        QVERIFY(blank);
        blank->toolbar()->toggleReadAloud();
        QVERIFY(!blank->toolbar()->isReadingAloud());
        QVERIFY(!m_engine->isSpeaking());
    }
};

ORVANE_TEST_CLASS(MessageDetailVoiceTests)
#include "MessageDetailVoiceTests.moc"

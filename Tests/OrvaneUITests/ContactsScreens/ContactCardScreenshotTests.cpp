/*
 * Drives the contact card popover in a captured window and checks both what it shows and what its
 * actions cause outside it. Each test gets a new environment and enrichment service from init,
 * passes the service to a ViewCapture through cardServices, and finds items by object name across
 * the window. Links the card opens land in m_opened instead of being launched, and the last test
 * feeds such a link through a desktop state into a compose session. The link opener and the
 * default TLS configuration are shared by the process, so cleanup restores them before the service
 * and environment go.
 */
#include "AppStateEngines.h"
#include "InstantComposeServices.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "TestServers.h"
#include "ViewCapture.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Mail/ComposeContext.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/App/AppState.h"
#include "DesktopState.h"
#include "OrvaneDomain/Enrichment/ContactEnrichmentService.h"
#include "OrvaneUI/Compose/ComposeRecipientsModel.h"
#include "OrvaneUI/Compose/ComposeSession.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QSslConfiguration>
#include <QTest>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::ViewCapture;
using namespace Qt::StringLiterals;

namespace {

// The card open over a plain window, as the reading pane presents it.
QByteArray cardQml(const QString &email, const QString &name)
{
    // Both texts go into the QML source unescaped, so neither may hold a double quote or a
    // backslash. The two-argument arg() fills both places in one pass, so a "%2" inside the email
    // would stay as it is.
    return uR"(
        import QtQuick
        import Orvane.Contacts
        Rectangle {
            color: "#f5f5f7"
            ContactCardPopover {
                x: 20; y: 20
                email: "%1"
                displayName: "%2"
                visible: true
            }
        }
    )"_s.arg(email, name).toUtf8();
}

// The window's viewModel is not set here: the test hands it over in the property map of its
// ViewCapture.
const QByteArray composeQml = R"(
    import QtQuick
    import Orvane.Compose
    ComposeWindow {}
)";

// What `xclip -selection clipboard -o` reads: another X client asking the
// clipboard's owner, this process, which must keep serving events meanwhile.
QString clipboardSeenByXclip()
{
    QProcess xclip;
    xclip.start(u"xclip"_s, {u"-selection"_s, u"clipboard"_s, u"-o"_s});
    // The wait keeps this process's event loop turning; a blocking waitForFinished would leave
    // xclip waiting for an answer that cannot come. A failed start also counts as NotRunning and
    // gives an empty string, while a timeout gives the marker text, so callers fail on their
    // comparison instead of hanging.
    if (!QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 20000))
        return u"<xclip did not end>"_s;
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

} // namespace

// The sender card as a person meets it: the photo over the disc (and the
// disc alone once the photo host is gone), Copy reaching other programs'
// clipboard, and Email opening a compose window addressed to exactly that
// sender.
class ContactCardScreenshotTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_environment;
    // Taken when the object is built, before a test changes the default, and used both as the base
    // for the fixture's configuration and as the value to put back.
    QSslConfiguration m_tls = QSslConfiguration::defaultConfiguration();
    // Filled by the opener that init installs and emptied there, so a count of one means one link
    // from the current test.
    QList<QUrl> m_opened;
    // The cards' enrichment service, new for each test.
    std::shared_ptr<ContactEnrichmentService> m_enrichment;

    // Reads m_enrichment at the time of the call, so replacing the service affects later captures
    // and leaves an existing one with the service it was given.
    ViewServices cardServices() const
    {
        ViewServices services;
        services.contactEnrichment = m_enrichment;
        return services;
    }

    // Popups draw on the window's overlay, outside the root's tree.
    static QQuickItem *find(QQuickItem *under, const QString &name)
    {
        // Depth first: each child is compared before its own subtree, and the first match wins.
        // The starting item itself is not compared, and null means that no descendant has the
        // name.
        for (QQuickItem *child : under->childItems()) {
            if (child->objectName() == name)
                return child;
            if (QQuickItem *found = find(child, name))
                return found;
        }
        return nullptr;
    }
    // The content item is above both the captured root and the overlay, so one search reaches
    // items in either.
    static QQuickItem *find(ViewCapture &capture, const QString &name)
    {
        return find(capture.window().contentItem(), name);
    }

private slots:
    void init()
    {
        m_environment = std::make_unique<test::TestEnvironment>();
        UserDefaults::resetSharedForTesting();
        m_enrichment = std::make_shared<ContactEnrichmentService>(DatabaseManager::shared());
        m_opened.clear();
        // The lambda holds this object, so cleanup takes it out again before another test class
        // could open a link.
        LinkHandler::setOpener([this](const QUrl &url) { m_opened.append(url); });
    }
    void cleanup()
    {
        LinkHandler::setOpener(nullptr);
        // Done here rather than in the test because a failed check returns from the test early,
        // and cleanup still runs then.
        QSslConfiguration::setDefaultConfiguration(m_tls);
        // Detached work may still be using the service or the environment, so it has to end before
        // either is released. On a timeout the macro returns and the two resets below are skipped.
        QTRY_COMPARE(runningDetachedTasks(), 0);
        m_enrichment.reset();
        m_environment.reset();
    }

    void photoOverTheDiscThenTheDiscWhenTheHostIsGone()
    {
        test::FixtureServer server;
        QString error;
        QVERIFY2(server.start(u"logo_server.py"_s, {u"--default"_s, u"png"_s}, &error), qPrintable(error));
        // The lookup is switched on and pointed at the fixture's own port before the first card is
        // built, so the photo comes from this machine.
        UserDefaults::standard().set(ContactEnrichmentService::gravatarLookupDefaultsKey(), true);
        UserDefaults::standard().set(ContactEnrichmentService::gravatarHostKey(),
                                     u"localhost:%1"_s.arg(server.info().value(u"port"_s).toInt()));
        // Requests without a TLS configuration of their own take the default one. Adding the
        // fixture's authority to a copy lets its certificate verify while m_tls stays unchanged
        // for cleanup.
        QSslConfiguration tls = m_tls;
        tls.addCaCertificates(server.caCertificates());
        QSslConfiguration::setDefaultConfiguration(tls);

        {
            ViewCapture capture(cardQml(u"ann.lee@example.com"_s, u"Ann Lee"_s), QSize(340, 260), {}, cardServices());
            QVERIFY2(capture.root(), qPrintable(capture.errors()));
            QQuickItem *photo = find(capture, u"contactCard.photo"_s);
            QVERIFY(photo);
            // The image loads asynchronously, so the grab has to wait for it; an earlier frame
            // could still show the disc.
            QTRY_COMPARE(photo->property("status").toInt(), 1 /* Image.Ready */);
            const QImage frame = capture.grab(u"contact-card-photo"_s);
            QString why;
            QVERIFY2(capture.allShown(frame, {u"contactCard.photo"_s, u"contactCard.name"_s, u"contactCard.email"_s,
                                              u"contactCard.row.globe"_s, u"contactCard.noAdditional"_s,
                                              u"contactCard.emailAction"_s, u"contactCard.copy"_s},
                                      &why),
                     qPrintable(why));
            // The photo takes the disc's place rather than just covering it, so the disc must be
            // hidden as well.
            QVERIFY(!find(capture, u"contactCard.disc"_s)->isVisible());
            QVERIFY(!find(capture, u"contactCard.linkedIn"_s)->isVisible());
            QCOMPARE(find(capture, u"contactCard.name"_s)->property("text").toString(), u"Ann Lee"_s);
        }

        server.stop();
        // A new service: nothing the first card learnt is cached.
        m_enrichment = std::make_shared<ContactEnrichmentService>(DatabaseManager::shared());
        // The settings still name the port of the stopped server, so this lookup has nobody to
        // answer it.
        ViewCapture capture(cardQml(u"bo@example.com"_s, u"bo"_s), QSize(340, 260), {}, cardServices());
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        QQuickItem *photo = find(capture, u"contactCard.photo"_s);
        // Error rather than Null shows that the card did try a source and the load failed, which
        // is the case the disc has to cover.
        QTRY_COMPARE(photo->property("status").toInt(), 3 /* Image.Error */);
        const QImage frame = capture.grab(u"contact-card-disc"_s);
        QString why;
        QVERIFY2(capture.allShown(frame, {u"contactCard.disc"_s}, &why), qPrintable(why));
        QVERIFY(!photo->isVisible());
    }

    void copyReplacesTheClipboard()
    {
        QGuiApplication::clipboard()->setText(u"old"_s);
        // Proves first that xclip sees this process's clipboard, so the later comparison can fail
        // for no reason but the copy. Each retry runs xclip again.
        QTRY_COMPARE(clipboardSeenByXclip(), u"old"_s);
        ViewCapture capture(cardQml(u"Alice@Example.com"_s, u"Alice"_s), QSize(340, 260), {}, cardServices());
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        QQuickItem *copy = find(capture, u"contactCard.copy"_s);
        QVERIFY(copy);
        // Emits the button's signal by name, so neither pointer position nor focus plays a part.
        // The single comparison after it expects the new text at once, with the address's capitals
        // kept.
        QMetaObject::invokeMethod(copy, "clicked");
        QCOMPARE(clipboardSeenByXclip(), u"Alice@Example.com"_s);
    }

    // A sender whose address holds a query: the compose window opened from
    // the card's link has that one address as its To and no copy.
    void emailOpensAComposeWindowForTheOneAddress()
    {
        const QString address = u"a?cc=eve@evil.example"_s;
        {
            ViewCapture capture(cardQml(address, u"A"_s), QSize(340, 260), {}, cardServices());
            QVERIFY2(capture.root(), qPrintable(capture.errors()));
            QMetaObject::invokeMethod(find(capture, u"contactCard.emailAction"_s), "clicked");
        }
        QCOMPARE(m_opened.size(), 1);
        QVERIFY(!m_opened.first().hasQuery());

        test::DesktopState state(test::desktopAccountManager(), test::processStore());
        Account account;
        account.id = u"acct"_s;
        account.email = u"maria@example.com"_s;
        state.setAccounts({account});
        ComposeContext context;
        context.mode = ComposeContext::Mode::newMessage();
        // The very link the card produced is passed on, so the test covers writing the address
        // into the link and reading it back as one chain.
        context.mailto = m_opened.first();
        state.openComposeWindow(context);

        auto clock = std::make_shared<net::ManualContinuousClock>();
        QObject owner;
        // QPointer does not own the session; it turns null if the session is deleted elsewhere.
        QPointer<ComposeSession> session =
            test::openComposeSession(state, test::instantComposeServices(m_environment->root(), clock), &owner);
        session->windowShown();
        {
            // The inner scope ends the view before the session is closed below, so the view does
            // not outlive the view model it is bound to.
            ViewCapture window(composeQml, QSize(900, 640),
                               QVariantMap{{u"viewModel"_s, QVariant::fromValue(session->viewModel())}});
            QVERIFY2(window.root(), qPrintable(window.errors()));
            const QImage frame = window.grab(u"contact-card-compose"_s);
            QList<QQuickItem *> chips = window.items(u"compose.recipientChip"_s);
            // Keeps just the items with exactly this object name, so related items in the lookup's
            // result cannot raise the chip count.
            chips.removeIf([](QQuickItem *item) { return item->objectName() != "compose.recipientChip"_L1; });
            QCOMPARE(chips.size(), 1);
            QString why;
            QVERIFY2(ViewCapture::isShown(chips.first(), frame, &why), qPrintable(why));
            ComposeViewModel &vm = *session->viewModel();
            // The chip proves what is drawn; the model proves what would be addressed. A copy
            // recipient split off from the address would show up as a row in ccTokens.
            QCOMPARE(vm.recipients()->to().values().size(), 1);
            QCOMPARE(vm.recipients()->to().values().first().email, address);
            QCOMPARE(vm.recipients()->ccTokens()->rowCount(), 0);
        }
        QVERIFY(test::closeAndFinish(session, *clock));
    }
};

// The Q_OBJECT class is declared in a .cpp, so the .moc include that follows is needed for its
// meta-object.
ORVANE_TEST_CLASS(ContactCardScreenshotTests)
#include "ContactCardScreenshotTests.moc"

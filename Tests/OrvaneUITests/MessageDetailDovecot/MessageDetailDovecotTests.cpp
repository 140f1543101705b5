#include "DovecotProvider.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// Selecting a message whose body is not stored yet: the pane shows
// "Loading…", fetches the body from the server on demand and shows it; with
// the server gone it shows the account manager's sentence and offers Retry.
class MessageDetailDovecotTests : public RepositoryTestCase {
    Q_OBJECT

    DovecotServer m_server;
    std::unique_ptr<AccountManager> m_manager;
    std::shared_ptr<imap::IMAPProvider> m_provider;
    Account m_account;

    // The row a sync would have stored for the delivered message, without
    // its body.
    QString storeWithoutBody(const QString &uid)
    {
        Message m = makeMessage(u"msg-"_s + uid, u"acct"_s);
        m.providerUID = uid;
        m.folderPath = u"INBOX"_s;
        m.fromAddress = u"anna@example.org"_s;
        m.subject = u"On demand"_s;
        m.labels = {u"INBOX"_s};
        db->insert(m);
        return m.id;
    }

protected:
    void setUpClass() override
    {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s,
                                 "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: On demand\r\n"
                                 "Message-ID: <demand@example.org>\r\nDate: Tue, 14 Nov 2023 09:10:00 +0100\r\n\r\n"
                                 "Hello Alice, this body came from the server.\r\n"));
    }

    void seed() override
    {
        m_account = db->addAccount(u"acct"_s);
        // A connection the manager makes itself (after the server went away)
        // reaches the same fixture server.
        AccountManager::Services services;
        services.createProvider = [this](Account) -> orvane::Task<std::shared_ptr<MailProvider>> {
            co_return dovecotProvider(m_server, u"acct"_s);
        };
        m_manager = std::make_unique<AccountManager>(nullptr, services);
        m_manager->accounts = QList<Account>{m_account};
        m_provider = dovecotProvider(m_server, u"acct"_s);
        awaitTask(m_provider->connect());
        m_manager->providers.insert(u"acct"_s, m_provider);
    }

private Q_SLOTS:
    void cleanup()
    {
        if (m_provider->isConnected())
            awaitTask(m_provider->disconnect());
        m_manager.reset();
    }

    void bodyArrivesThenServerStopsAndRetryIsOffered()
    {
        const QString id = storeWithoutBody(u"1"_s);
        UserDefaults defaults(u"test.messageDetailDovecot"_s);
        defaults.set(u"general.markAsReadDelay"_s, 60);
        auto services = std::make_shared<RepositoryMessageDetailServices>(m_manager.get());
        MessageDetailViewModel vm(services, defaults);

        vm.setSelectedMessageIDs({id});
        QTRY_VERIFY(vm.isLoadingBody());
        QCOMPARE(vm.bodyHTML(), u"<p>Loading\u2026</p>"_s);
        QTRY_VERIFY_WITH_TIMEOUT(vm.bodyHTML().contains(u"this body came from the server."_s), 30000);
        QVERIFY(!vm.isLoadingBody());
        QVERIFY(!vm.showBodyLoadError());

        // The server goes away; the next on-demand fetch cannot connect.
        vm.setSelectedMessageIDs({});
        awaitTask(m_provider->disconnect());
        m_manager->providers.remove(u"acct"_s);
        m_server.stop();
        const QString second = storeWithoutBody(u"2"_s);
        vm.setSelectedMessageIDs({second});
        QTRY_VERIFY_WITH_TIMEOUT(vm.showBodyLoadError(), 30000);
        QCOMPARE(vm.bodyLoadErrorText(),
                 u"Could not connect to account. Please check your network and try again."_s);
        QCOMPARE(vm.bodyHTML(), u"<p>(Message could not be loaded)</p>"_s);

        vm.retryBodyLoad();
        QVERIFY(vm.isLoadingBody() && !vm.showBodyLoadError());
        QTRY_VERIFY_WITH_TIMEOUT(vm.showBodyLoadError(), 30000);
        QCOMPARE(vm.bodyLoadErrorText(),
                 u"Could not connect to account. Please check your network and try again."_s);
    }
};

ORVANE_TEST_CLASS(MessageDetailDovecotTests)
#include "MessageDetailDovecotTests.moc"

/*
 * Runs the QML cases of the message list against a real view model over a test database. The
 * runner finds the Setup slots by name: once a QML engine exists, the database is opened and the
 * fixture is put in the root context as `fixture`. A case must call resetRows() before it uses the
 * view model or the state, because both pointers are null until then. Each resetRows() throws away
 * the previous list and state, fills the tables again and builds new objects over them. The reset
 * signal then makes QML bindings read the new pointers.
 */
#include "ProcessViewServices.h"
#include "AppStateEngines.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneUI/MessageList/MessageListViewModel.h"
#include "OrvaneUI/MessageList/PrioritySenderManager.h"

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include <memory>

using namespace orvane;
using namespace Qt::StringLiterals;

// What the QML cases check in the database, and a fresh list for each.
class ListFixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *viewModel READ viewModel NOTIFY reset)
    Q_PROPERTY(QObject *appState READ appState NOTIFY reset)

public:
    // The fixture keeps ownership. The pointer is null before the first resetRows() and after
    // close(), and one kept across a resetRows() no longer points at a living list.
    QObject *viewModel() const { return m_list.get(); }
    QObject *appState() const { return m_state.get(); }

    // Five inbox rows, newest first m1..m5, nothing selected; and thirty
    // sent rows s1..s30, more than the list shows at once.
    Q_INVOKABLE void resetRows()
    {
        // The list goes before the state it was built on, and both go before the rows they read
        // are wiped.
        m_list.reset();
        m_state.reset();
        m_db->wipe();
        m_db->execute(u"DELETE FROM messages"_s);
        m_db->addAccount(u"acc1"_s);
        test::processPrioritySenders().resetForTesting();
        for (int n = 1; n <= 5; ++n) {
            Message message = test::makeMessage(u"m%1"_s.arg(n), u"acc1"_s, test::daysAgo(n));
            message.isInbox = true;
            message.subject = u"Subject %1"_s.arg(n);
            message.fromAddress = u"ann@example.org"_s;
            message.fromName = u"Ann"_s;
            m_db->insert(message);
        }
        for (int n = 1; n <= 30; ++n) {
            Message message = test::makeMessage(u"s%1"_s.arg(n), u"acc1"_s, test::daysAgo(n));
            message.labels = {u"SENT"_s};
            message.subject = u"Sent %1"_s.arg(n);
            message.fromAddress = u"me@example.org"_s;
            message.fromName = u"Me"_s;
            m_db->insert(message);
        }
        m_state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore());
        Account account;
        account.id = u"acc1"_s;
        m_state->setAccounts({account});
        MessageListViewModel::Services services;
        // A fixed answer of no, so what the list shows does not depend on a server.
        services.hasMoreToBackfill = [](QString) -> orvane::Task<bool> { co_return false; };
        m_list = std::make_unique<MessageListViewModel>(test::processViewServices(*m_state), UserDefaults::standard(), services);
        m_state->setSelectedFolderPath(u"acc1/INBOX"_s);
        // Emitted last, so a binding that reads viewModel or appState in response finds both built
        // and the inbox selected.
        Q_EMIT reset();
    }
    Q_INVOKABLE void selectFolder(const QString &tag) { m_state->setSelectedFolderPath(tag); }
    // The preview lines setting, read by the next resetRows().
    Q_INVOKABLE void setPreviewLines(int lines)
    {
        // The defaults are shared by the whole process, so the value also holds for later cases
        // until one sets it again.
        UserDefaults::standard().set(u"orvane.pref.showPreviewLines"_s, lines);
    }
    Q_INVOKABLE bool isTrashed(const QString &id) const
    {
        // Asks the database, not the view model, so a case sees whether the change was really
        // written.
        return m_db->integer(u"SELECT isTrashed FROM messages WHERE id = ?"_s, {id}) == 1;
    }
    Q_INVOKABLE bool isRead(const QString &id) const
    {
        return m_db->integer(u"SELECT isRead FROM messages WHERE id = ?"_s, {id}) == 1;
    }
    // The account's folder list as its server would give it.
    Q_INVOKABLE void setServerFolders(const QStringList &paths)
    {
        QList<MailFolder> folders;
        // The path serves as id, name and full path alike, so a folder given as "Work/Old" is also
        // named "Work/Old".
        for (const QString &path : paths)
            folders.append(MailFolder{.id = path, .name = path, .fullPath = path});
        m_state->setServerFoldersPerAccount({{u"acc1"_s, folders}});
    }
    Q_INVOKABLE QStringList selectedIDs() const
    {
        QStringList ids(m_state->selectedMessageIDs().cbegin(), m_state->selectedMessageIDs().cend());
        // Sorted so that a case can compare with a fixed list, whatever order the selection is
        // kept in. The order is that of text: m10 would come before m2.
        ids.sort();
        return ids;
    }

    void open() { m_db = std::make_unique<test::RepositoryDatabase>(); }
    void close()
    {
        m_list.reset();
        m_state.reset();
        m_db.reset();
    }

Q_SIGNALS:
    void reset();

private:
    // Members are destroyed in reverse order of declaration: list, state, database. Keep this
    // order, which close() also follows, so that nothing outlives what it reads.
    std::unique_ptr<test::RepositoryDatabase> m_db;
    std::unique_ptr<test::DesktopState> m_state;
    std::unique_ptr<MessageListViewModel> m_list;
};

class Setup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        // The rows draw initials; no logo lookup leaves the machine.
        UserDefaults::standard().set(u"privacy.senderLogosEnabled"_s, false);
        m_fixture.open();
        // The engine does not take ownership of a context property, so the fixture can be a plain
        // member of Setup.
        engine->rootContext()->setContextProperty(u"fixture"_s, &m_fixture);
    }
    void cleanupTestCase()
    {
        m_fixture.close();
        test::drainDetachedTasks();
    }

private:
    ListFixture m_fixture;
};

QUICK_TEST_MAIN_WITH_SETUP(OrvaneUIMessageListQuickTests, Setup)
#include "setup.moc"

/*
 * Checks how FolderResolution::resolveFolder turns a folder role into a path, using a
 * FakeMailProvider whose folder list or listing error is set beforehand. A folder the engine
 * reports with that role wins; otherwise a default for the role is returned, also when there is no
 * engine or the listing throws.
 */
#include "AwaitTask.h"
#include "FakeMailProvider.h"
#include "LogRecorder.h"
#include "TestRegistry.h"

#include "OrvaneDomain/Sync/FolderResolution.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

using Role = MailFolder::FolderRole;
// Registers the enum with Qt's meta-type system, through which the role column is stored and
// fetched.
Q_DECLARE_METATYPE(MailFolder::FolderRole)

namespace {

MailFolder folder(const QString &path, Role role)
{
    MailFolder f;
    f.id = path;
    // The name is the last path segment: "Mail/Archive 2024" gives "Archive 2024", and "INBOX"
    // stays whole.
    f.name = path.section(u'/', -1);
    f.fullPath = path;
    f.role = role;
    return f;
}

} // namespace

class FolderResolutionTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void resolvesByRole_data()
    {
        QTest::addColumn<Role>("role");
        QTest::addColumn<QString>("expected");
        // List order decides between the two: the later folder loses although its path is exactly
        // "Archive".
        QTest::newRow("first of two archives") << Role::archive << u"Mail/Archive 2024"_s;
        QTest::newRow("trash under another name") << Role::trash << u"Deleted Items"_s;
        QTest::newRow("sent missing: default") << Role::sent << u"Sent"_s;
        QTest::newRow("drafts missing: default") << Role::drafts << u"Drafts"_s;
        QTest::newRow("junk missing: default") << Role::junk << u"Junk"_s;
        // For this role and the two below, no listed folder matches and the answer is the inbox
        // path.
        QTest::newRow("no folder of its own") << Role::allMail << u"INBOX"_s;
        QTest::newRow("starred") << Role::starred << u"INBOX"_s;
        QTest::newRow("custom") << Role::custom << u"INBOX"_s;
    }
    void resolvesByRole()
    {
        QFETCH(Role, role);
        QFETCH(QString, expected);
        auto provider = std::make_shared<FakeMailProvider>(u"acc"_s);
        provider->folders = {folder(u"INBOX"_s, Role::inbox), folder(u"Mail/Archive 2024"_s, Role::archive),
                             folder(u"Archive"_s, Role::archive), folder(u"Deleted Items"_s, Role::trash)};
        QCOMPARE(awaitTask(FolderResolution::resolveFolder(provider, role, u"acc"_s)), expected);
    }

    void withoutFoldersFallsBack()
    {
        LogRecorder log;
        QCOMPARE(awaitTask(FolderResolution::resolveFolder(nullptr, Role::trash, u"acc"_s)), u"Trash"_s);
        // A missing engine is an expected state and must fall back without logging; the failed
        // listing below must log one critical line.
        QCOMPARE(log.count(u"Folder resolution failed"_s), 0);

        auto provider = std::make_shared<FakeMailProvider>(u"acc"_s);
        provider->foldersError = std::make_exception_ptr(MailProviderError::notConnected());
        QCOMPARE(awaitTask(FolderResolution::resolveFolder(provider, Role::archive, u"acc"_s)), u"Archive"_s);
        QCOMPARE(log.count(u"Folder resolution failed for"_s, QtCriticalMsg), 1);
    }
};
ORVANE_TEST_CLASS(FolderResolutionTests)

#include "FolderResolutionTests.moc"

#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneUI/Sidebar/SelectionTags.h"
#include "OrvaneUI/Sidebar/SidebarFolders.h"

#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

MailFolder folder(const QString &path, MailFolder::FolderRole role = MailFolder::FolderRole::custom,
                  QSet<MailFolder::FolderAttribute> attributes = {})
{
    MailFolder f;
    f.id = path;
    f.fullPath = path;
    f.name = path.section(u'/', -1);
    f.role = role;
    f.attributes = attributes;
    return f;
}

Account account(const QString &id, AccountOwner owner, qint64 sortOrder)
{
    Account a;
    a.id = id;
    a.owner = owner;
    a.sortOrder = sortOrder;
    return a;
}

QStringList ids(const QList<Account> &accounts)
{
    QStringList out;
    for (const Account &a : accounts)
        out.append(a.id);
    return out;
}

} // namespace

class SelectionTagTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void unifiedFoldersFollowTheirToggles()
    {
        test::TestEnvironment env;
        UserDefaults &defaults = UserDefaults::standard();
        auto tags = [&] {
            QStringList out;
            for (const UnifiedSidebarFolder &f : visibleUnifiedFolders(defaults))
                out.append(f.tag);
            return out;
        };
        QCOMPARE(tags().size(), 14);
        QCOMPARE(tags().first(), u"ALL_INBOXES"_s);
        for (UserFeatureFlag flag : {UserFeatureFlag::setAsideTray, UserFeatureFlag::calendarPanel,
                                     UserFeatureFlag::contactsPanel, UserFeatureFlag::tasksPanel})
            defaults.set(key(flag), false);
        QCOMPARE(tags(), (QStringList{u"ALL_INBOXES"_s, u"ALL_PINNED"_s, u"ALL_SNOOZED"_s, u"ALL_FOLLOWUP"_s,
                                      u"ALL_SENT"_s, u"ALL_OUTBOX"_s, u"ALL_DRAFTS"_s, u"ALL_TRASH"_s,
                                      u"ALL_SPAM"_s, u"ALL_MAIL"_s}));
    }

    void unifiedColourFallsBackToGreyBlue()
    {
        QCOMPARE(unifiedFolderColorHex(u"ALL_INBOXES"_s), u"#7EB8F7"_s);
        QCOMPARE(unifiedFolderColorHex(u"ALL_MAIL"_s), u"#A8BFDB"_s);
        QCOMPARE(unifiedFolderColorHex(u"ALL_SET_ASIDE"_s), u"#9EA8B8"_s);
        QCOMPARE(unifiedFolderColorHex(u"a/INBOX"_s), u"#9EA8B8"_s);
    }

    // One account's list as a server reports it: only the custom, selectable
    // folders outside the well-known names are listed, in code-point order.
    void serverFolderFilterAndOrder()
    {
        using A = MailFolder::FolderAttribute;
        using R = MailFolder::FolderRole;
        const QList<MailFolder> listed = sidebarServerFolders({
            folder(u"Projects/2024"_s),
            folder(u"projects"_s),
            folder(u"Projects"_s),
            folder(u"Parent"_s, R::custom, {A::noSelect, A::hasChildren}),
            folder(u"Parent/Child"_s),
            folder(u"[Gmail]/Spam"_s),
            folder(u"[GMAIL]/Receipts"_s),
            folder(u"CATEGORY_Promo"_s),
            folder(u"category_social"_s),
            folder(u"Notes"_s),
            folder(u"ARCHIVED"_s),
            folder(u"Junk E-mail"_s),
            folder(u"Sent Mail"_s, R::sent),
            folder(u"INBOX.Projects"_s),
        });
        QStringList paths;
        QList<int> depths;
        for (const MailFolder &f : listed) {
            paths.append(f.fullPath);
            depths.append(serverFolderDepth(f));
        }
        QCOMPARE(paths, (QStringList{u"INBOX.Projects"_s, u"Junk E-mail"_s, u"Parent/Child"_s, u"Projects"_s,
                                     u"Projects/2024"_s, u"projects"_s}));
        QCOMPARE(depths, (QList<int>{0, 0, 1, 0, 1, 0}));
        QCOMPARE(hiddenServerFolderNames().size(), 27);
    }

    void accountOrder_data()
    {
        QTest::addColumn<QList<Account>>("accounts");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("owner before sort order")
            << QList<Account>{account(u"p0"_s, AccountOwner::personal, 0), account(u"c5"_s, AccountOwner::corporate, 5)}
            << QStringList{u"c5"_s, u"p0"_s};
        QTest::newRow("owners by raw value")
            << QList<Account>{account(u"fam"_s, AccountOwner::family, 0), account(u"tjd"_s, AccountOwner::clinicTJD, 0),
                              account(u"kmr"_s, AccountOwner::clinicKMR, 9)}
            << QStringList{u"kmr"_s, u"tjd"_s, u"fam"_s};
        QTest::newRow("negative first, ties stable")
            << QList<Account>{account(u"b"_s, AccountOwner::personal, 1), account(u"a"_s, AccountOwner::personal, 1),
                              account(u"n"_s, AccountOwner::personal, -2)}
            << QStringList{u"n"_s, u"b"_s, u"a"_s};
    }
    void accountOrder()
    {
        QFETCH(QList<Account>, accounts);
        QFETCH(QStringList, expected);
        sortAccountsForSidebar(accounts);
        QCOMPARE(ids(accounts), expected);
    }

    void hiddenAccountsAreStoredSorted()
    {
        test::TestEnvironment env;
        UserDefaults &defaults = UserDefaults::standard();
        QVERIFY(SidebarPreferences::hiddenAccountIDs(defaults).isEmpty());
        SidebarPreferences::setAccountVisible(u"zed"_s, false, defaults);
        SidebarPreferences::setAccountVisible(u"amy"_s, false, defaults);
        SidebarPreferences::setAccountVisible(u"bob"_s, false, defaults);
        SidebarPreferences::setAccountVisible(u"zed"_s, true, defaults);
        QCOMPARE(defaults.stringArrayValue(u"sidebar.hiddenAccountIDs"_s).value_or(QStringList()),
                 (QStringList{u"amy"_s, u"bob"_s}));
        const QList<Account> visible = visibleSidebarAccounts(
            {account(u"bob"_s, AccountOwner::personal, 0), account(u"zed"_s, AccountOwner::personal, 1),
             account(u"amy"_s, AccountOwner::personal, 2)},
            SidebarPreferences::hiddenAccountIDs(defaults));
        QCOMPARE(ids(visible), QStringList{u"zed"_s});
    }
};

ORVANE_TEST_CLASS(SelectionTagTests)
#include "SelectionTagTests.moc"

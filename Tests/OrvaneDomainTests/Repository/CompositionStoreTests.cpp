#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneData/Records/RecordSupport.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {
CompositionStore &compositionStore()
{
    return test::processRepository().composition();
}

EmailTemplate makeTemplate(const QString &id, const QString &name, qint64 usage = 0)
{
    EmailTemplate t;
    t.id = id;
    t.name = name;
    t.bodyText = u"Hello"_s;
    t.usageCount = usage;
    return t;
}
} // namespace

// Drafts and templates.
class CompositionStoreTests : public RepositoryTestCase {
    Q_OBJECT

protected:
    void seed() override
    {
        db->addAccount(u"a"_s);
    }

private Q_SLOTS:
    void draftsInsertUpsertAndDelete()
    {
        Message draft = makeMessage(u"d"_s, u"a"_s, daysAgo(3));
        draft.isDraft = true;
        draft.subject = u"First"_s;
        draft.snippet = u"first snippet"_s;
        awaitTask(compositionStore().insertDraft(draft));
        ORV_AWAIT_THROWS(compositionStore().insertDraft(draft), std::exception);

        Message edit = draft;
        edit.subject = u"Second"_s;
        edit.toAddresses = {u"bob@example.org"_s};
        edit.attachmentCount = 2;
        edit.hasAttachments = true;
        edit.snippet = u"ignored"_s;
        edit.date = daysAgo(0);
        edit.folderPath = u"Elsewhere"_s;
        awaitTask(compositionStore().upsertDraft(edit, {}));
        Message stored = db->stored(u"d"_s);
        QCOMPARE(stored.subject, std::optional<QString>(u"Second"_s));
        QCOMPARE(stored.toAddresses, QStringList{u"bob@example.org"_s});
        QCOMPARE(stored.attachmentCount, qint64(2));
        QCOMPARE(stored.snippet, std::optional<QString>(u"first snippet"_s));
        QCOMPARE(stored.date, daysAgo(3));
        QCOMPARE(stored.folderPath, std::nullopt);
        QVERIFY(stored.updatedAt > daysAgo(3));

        Message fresh = makeMessage(u"fresh"_s, u"a"_s);
        fresh.isDraft = true;
        awaitTask(compositionStore().upsertDraft(fresh, {}));
        QVERIFY(awaitTask(test::processRepository().messages().fetchMessage(u"fresh"_s)));

        db->insert(makeMessage(u"real"_s, u"a"_s));
        awaitTask(compositionStore().deleteDraft(u"real"_s));
        awaitTask(compositionStore().deleteDraft(u"d"_s));
        QVERIFY(awaitTask(test::processRepository().messages().fetchMessage(u"real"_s)));
        QVERIFY(!awaitTask(test::processRepository().messages().fetchMessage(u"d"_s)));
    }

    // Each save names the draft's attached files by their paths: a file no
    // longer attached loses its row, one still attached keeps it, and a
    // server part never downloaded or an inline image is left as it was.
    void draftFilesFollowTheLastSave()
    {
        Message draft = makeMessage(u"files"_s, u"a"_s);
        draft.isDraft = true;
        const auto file = [](const QString &path, bool isInline = false) {
            Attachment attachment;
            attachment.filename = path.section(u'/', -1);
            attachment.mimeType = u"text/plain"_s;
            attachment.localPath = path;
            attachment.isInline = isInline;
            return attachment;
        };
        awaitTask(compositionStore().upsertDraft(draft, {}, {file(u"/f/a.txt"_s), file(u"/f/b.txt"_s)}));
        Attachment remote = file(QString());
        remote.localPath.reset();
        remote.messageID = draft.id;
        db->insertRecord(remote);
        Attachment image = file(u"/f/cid.png"_s, true);
        image.messageID = draft.id;
        db->insertRecord(image);
        const auto rows = [] {
            return awaitTask(DatabaseManager::shared().read([](DatabaseConnection &db) {
                return records::fetchSQL<Attachment>(db, u"SELECT * FROM attachments WHERE messageID = 'files'"_s);
            }));
        };
        const QString keptID = [&] {
            for (const Attachment &row : rows()) {
                if (row.localPath == u"/f/b.txt"_s)
                    return row.id;
            }
            return QString();
        }();
        QVERIFY(!keptID.isEmpty());

        awaitTask(compositionStore().upsertDraft(draft, {}, {file(u"/f/b.txt"_s), file(u"/f/c.txt"_s)}));
        QStringList paths;
        for (const Attachment &row : rows()) {
            paths.append(row.localPath.value_or(u"(remote)"_s));
            if (row.localPath == u"/f/b.txt"_s)
                QCOMPARE(row.id, keptID);
        }
        paths.sort();
        QCOMPARE(paths, (QStringList{u"(remote)"_s, u"/f/b.txt"_s, u"/f/c.txt"_s, u"/f/cid.png"_s}));
    }

    void templatesSaveListAndCountUses()
    {
        awaitTask(compositionStore().saveTemplate(makeTemplate(u"t1"_s, u"alpha"_s, 1)));
        awaitTask(compositionStore().saveTemplate(makeTemplate(u"t2"_s, u"Beta"_s, 7)));
        EmailTemplate renamed = makeTemplate(u"t1"_s, u"gamma"_s, 1);
        awaitTask(compositionStore().saveTemplate(renamed));
        QStringList names;
        for (const EmailTemplate &t : awaitTask(compositionStore().fetchTemplates()))
            names.append(t.name);
        QCOMPARE(names, (QStringList{"Beta", "gamma"}));

        // Two uses from the same stale copy count twice.
        const EmailTemplate stale = makeTemplate(u"t1"_s, u"gamma"_s, 1);
        awaitTask(compositionStore().recordTemplateUsage(stale));
        awaitTask(compositionStore().recordTemplateUsage(stale));
        const QList<EmailTemplate> byUse = awaitTask(compositionStore().fetchEmailTemplates());
        QCOMPARE(byUse[0].id, u"t2"_s);
        QCOMPARE(byUse[1].usageCount, qint64(3));
        QVERIFY(byUse[1].lastUsedAt);
        // An edit saved from the copy read before those uses keeps them.
        awaitTask(compositionStore().saveTemplate(makeTemplate(u"t1"_s, u"delta"_s, 1)));
        const QList<EmailTemplate> edited = awaitTask(compositionStore().fetchEmailTemplates());
        QCOMPARE(edited[1].name, u"delta"_s);
        QCOMPARE(edited[1].usageCount, qint64(3));
        QCOMPARE(edited[1].lastUsedAt, byUse[1].lastUsedAt);
        ORV_AWAIT_THROWS(compositionStore().recordTemplateUsage(makeTemplate(u"missing"_s, u"m"_s)), RecordNotFoundError);

        EmailTemplate orphan = makeTemplate(u"t3"_s, u"o"_s);
        orphan.accountID = u"nobody"_s;
        ORV_AWAIT_THROWS(compositionStore().saveTemplate(orphan), std::exception);
        awaitTask(compositionStore().deleteTemplate(u"t2"_s));
        awaitTask(compositionStore().deleteTemplate(u"missing"_s));
        QCOMPARE(awaitTask(compositionStore().fetchTemplates()).size(), 1);
    }
};

ORVANE_TEST_CLASS(CompositionStoreTests)
#include "CompositionStoreTests.moc"

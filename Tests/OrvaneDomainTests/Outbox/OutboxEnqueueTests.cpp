/*
 * Runs Qt Test cases against the process-wide outbox and checks what each enqueue leaves behind in
 * the messages and attachments tables and in the attachments folder. One database serves the whole
 * class, while init empties the rows, the folder, the two settings and the outbox before each
 * case, so cases do not depend on their order. A case typically builds a message, waits for the
 * task with awaitTask, then reads the stored row back through onlyRow and its files through
 * attachmentsOf. The clock is a fixed date provider, which lets stored dates be compared exactly.
 */
#include "OutboxFixture.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Records/Attachment.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// Everything that follows the pixel id in the image tag, starting with the quote that closes the
// src attribute. Expected bodies are built as image start, id, then this tail.
const QString pixelTail = u"\" width=\"1\" height=\"1\" alt=\"\" style=\"display:none;width:1px;height:1px;border:0;\">"_s;

// The upper-case BODY tags matter: they make the tracking cases prove that the closing tag is
// found whatever its case. Tracking, read receipt, schedule and expiry are left at their defaults,
// for a case to set when it needs them.
OutgoingMessage message(QList<DraftAttachment> attachments = {})
{
    return OutgoingMessage{.accountID = u"acct"_s, .from = u"me@example.org"_s, .fromName = u"Me"_s,
                           .to = {u"a@example.org"_s, u"b@example.org"_s}, .cc = {u"c@example.org"_s},
                           .subject = u"Hello"_s, .bodyText = u"Plain"_s,
                           .bodyHTML = u"<html><BODY><p>Hi</p></BODY></html>"_s,
                           .draftAttachments = std::move(attachments)};
}

DraftAttachment attachment(const QString &name, const QByteArray &data)
{
    return DraftAttachment{.filename = name, .mimeType = u"application/pdf"_s, .data = data};
}

// Qt's permissions() also reports what the current user may do, in separate User flags. Masking
// down to owner, group and other lets a case compare with plain owner flags, and still catches a
// bit set for group or other.
QFileDevice::Permissions mode(const QString &path)
{
    return QFileInfo(path).permissions() & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                            | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
}

} // namespace

// Enqueueing over the real encrypted database and the real file system.
class OutboxEnqueueTests : public QObject {
    Q_OBJECT

    std::unique_ptr<OutboxDatabase> m_db;

    // Asked for on each use instead of kept in a member, because init resets the process outbox
    // between cases.
    OutboxManager &outbox() { return test::processOutbox(); }

    // The query has no ORDER BY, so callers must not count on the order of several files.
    std::vector<Attachment> attachmentsOf(const QString &messageID)
    {
        return awaitTask(DatabaseManager::shared().read([messageID](DatabaseConnection &db) {
            return records::fetchSQL<Attachment>(db, u"SELECT * FROM attachments WHERE messageID = ?"_s,
                                                 {DatabaseValue(messageID)});
        }));
    }
    // The one outbox row, when there is exactly one.
    std::optional<Message> onlyRow()
    {
        const std::vector<Message> rows = awaitTask(DatabaseManager::shared().read([](DatabaseConnection &db) {
            return records::fetchSQL<Message>(db, u"SELECT * FROM messages WHERE outboxStatus IS NOT NULL"_s, {});
        }));
        if (rows.size() != 1)
            return std::nullopt;
        return rows.front();
    }
    // Each message has its own folder, named after the row id; cancelling or replacing a message
    // is expected to remove that folder as a whole.
    QString folderOf(const QString &messageID) { return OutboxManager::defaultOutboxAttachmentsDirectory() + u'/' + messageID; }

private Q_SLOTS:
    void initTestCase()
    {
        m_db = std::make_unique<OutboxDatabase>();
        m_db->insert(testAccount(u"acct"_s, u"me@example.org"_s));
    }

    void cleanupTestCase()
    {
        // The outbox is reset while m_db is still alive, since it works on that database.
        test::resetProcessOutbox();
        m_db.reset();
    }

    // Qt Test calls this before each test function, and for a data-driven one before each data
    // row. The account inserted by initTestCase stays, as only messages are deleted here.
    void init()
    {
        // Attachment rows are not deleted by name, yet aFailedFileWriteLeavesNothing later counts
        // zero of them, so that case relies on them going with their messages.
        m_db->execute(u"DELETE FROM messages"_s);
        QDir(OutboxManager::defaultOutboxAttachmentsDirectory()).removeRecursively();
        UserDefaults::standard().remove(OutboxManager::trackingBaseURLKey());
        UserDefaults::standard().remove(OutboxManager::expiringEmailTTLKey());
        test::resetProcessOutbox();
        // Has to come after the reset, so that the fixed clock is set on the outbox the case will
        // use.
        outbox().setDateProvider(std::make_shared<FixedDateProvider>(outboxNow()));
    }

    void writesTheRowTheFilesAndTheTrackingImage()
    {
        UserDefaults::standard().set(OutboxManager::trackingBaseURLKey(), u"https://track.example.org/"_s);
        UserDefaults::standard().set(OutboxManager::expiringEmailTTLKey(), u"1w"_s);
        // Two attachments share one name on purpose: the stored files must still end up at
        // different paths.
        OutgoingMessage sent = message({attachment(u"../x/y.pdf"_s, "one"), attachment(u"../x/y.pdf"_s, "two")});
        sent.isTrackingEnabled = true;
        sent.requestReadReceipt = true;
        const std::optional<QString> stored = awaitTask(outbox().enqueue(sent));

        const std::optional<Message> row = onlyRow();
        QVERIFY(row);
        QCOMPARE(stored, std::optional(row->id));
        // The row id is a UUID in its 36-character form without braces, in upper case.
        QCOMPARE(row->id.size(), 36);
        QCOMPARE(row->id, row->id.toUpper());
        QVERIFY(row->outboxStatus == OutboxStatus::sending);
        QCOMPARE(row->folderPath, u"Outbox"_s);
        QCOMPARE(row->toAddresses, sent.to);
        QCOMPARE(row->fromName, u"Me"_s);
        QVERIFY(row->isRead);
        QVERIFY(row->requestReadReceipt);
        QCOMPARE(row->attachmentCount, 2);
        QVERIFY(row->hasAttachments);
        QCOMPARE(row->date, outboxNow());
        // The 1w setting gives seven days from the fixed clock and lands in expirationDate. The
        // separate expiresAt column holds the message's own value, which is not set here.
        QCOMPARE(row->expirationDate, outboxNow().addDays(7));
        QCOMPARE(row->expiresAt, std::nullopt);
        QCOMPARE(row->messageIDRfc5322, std::nullopt);
        // The image goes before the closing tag, whatever its case; the
        // setting's trailing slash is kept as written.
        QVERIFY(row->trackingPixelID);
        QCOMPARE(*row->bodyHTML, u"<html><BODY><p>Hi</p><img src=\"https://track.example.org//api/track/open/"_s
                                     + *row->trackingPixelID + pixelTail + u"</BODY></html>"_s);

        const std::vector<Attachment> files = attachmentsOf(row->id);
        QCOMPARE(files.size(), size_t(2));
        QCOMPARE(mode(folderOf(row->id)), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QSet<QString> paths;
        for (const Attachment &file : files) {
            QCOMPARE(file.filename, u"../x/y.pdf"_s);
            QVERIFY(file.downloadState == DownloadState::downloaded);
            QVERIFY(file.localPath);
            // The path is folder, attachment id, an underscore, then the sanitized name. From
            // ../x/y.pdf the two dots and both slashes become underscores, giving ___x_y.pdf, so
            // four underscores follow the id. The filename column keeps the name as the sender
            // gave it.
            QCOMPARE(*file.localPath, folderOf(row->id) + u'/' + file.id + u"____x_y.pdf"_s);
            QCOMPARE(mode(*file.localPath), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            QFile content(*file.localPath);
            QVERIFY(content.open(QIODevice::ReadOnly));
            QCOMPARE(content.readAll().size(), file.size);
            paths.insert(*file.localPath);
        }
        // A set drops duplicates, so two entries prove that neither file overwrote the other.
        QCOMPARE(paths.size(), 2);
        QCOMPARE(outbox().pendingCount(), 1);
        QCOMPARE(outbox().outboxItems().size(), 1);
    }

    void thePipelineQueuesThroughTheOutbox()
    {
        OutboxMailQueue queue(outbox());
        QVERIFY(awaitTask(queue.enqueue(message())));
        const std::optional<Message> row = onlyRow();
        QVERIFY(row);
        QCOMPARE(row->subject, u"Hello"_s);
        QCOMPARE(outbox().pendingCount(), 1);
    }

    // The body is written with the row and never fetched, so the row's
    // preview is made from it there, for a queued row and a held one alike.
    void thePreviewIsStoredWithTheRow_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QString>>("html");
        QTest::addColumn<bool>("held");
        const std::optional<QString> noHTML;
        QTest::newRow("text body") << u"The minutes are below."_s << noHTML << false;
        // With no plain text, the preview has to come from the HTML with its tags removed.
        QTest::newRow("HTML body only") << QString() << std::optional(u"<p>The minutes are below.</p>"_s)
                                        << false;
        QTest::newRow("held for undo") << u"The minutes are below."_s << noHTML << true;
    }

    void thePreviewIsStoredWithTheRow()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<QString>, html);
        QFETCH(bool, held);
        if (held) {
            // enqueuePending takes the row id from the caller and the message as separate
            // arguments, unlike enqueue, which makes its own id and returns it.
            awaitTask(outbox().enqueuePending(u"11111111-2222-4333-8444-555555555555"_s, u"acct"_s,
                                              u"me@example.org"_s, std::nullopt, {u"a@example.org"_s}, {}, {},
                                              u"Minutes"_s, text, html));
        } else {
            OutgoingMessage sent = message();
            sent.bodyText = text;
            sent.bodyHTML = html;
            QVERIFY(awaitTask(outbox().enqueue(sent)));
        }
        const std::optional<Message> row = onlyRow();
        QVERIFY(row);
        QCOMPARE(row->snippet.value_or(u"(none)"_s), u"The minutes are below."_s);
    }

    void trackingImage_data()
    {
        QTest::addColumn<std::optional<QString>>("html");
        QTest::addColumn<QString>("expected");
        const QString image = u"<img src=\"https://t.example/api/track/open/ID"_s + pixelTail;
        // Absent and empty HTML both get a minimal document around the image, whereas a body
        // without a closing tag just has the image appended.
        QTest::newRow("absent") << std::optional<QString>() << u"<html><body>"_s + image + u"</body></html>"_s;
        QTest::newRow("empty") << std::optional<QString>(u""_s) << u"<html><body>"_s + image + u"</body></html>"_s;
        QTest::newRow("no closing tag") << std::optional<QString>(u"<p>x"_s) << u"<p>x"_s + image;
        // With two closing tags the image goes before the first, and the rest of the text is left
        // as it was.
        QTest::newRow("first of two") << std::optional<QString>(u"a</Body>b</body>"_s)
                                      << u"a"_s + image + u"</Body>b</body>"_s;
    }

    void trackingImage()
    {
        QFETCH(std::optional<QString>, html);
        QFETCH(QString, expected);
        UserDefaults::standard().set(OutboxManager::trackingBaseURLKey(), u"https://t.example"_s);
        QCOMPARE(OutboxManager::htmlWithTrackingPixel(html, u"ID"_s), expected);
        // Without a pixel id the HTML comes back unchanged, and an absent body stays absent
        // instead of turning into an empty document.
        QCOMPARE(OutboxManager::htmlWithTrackingPixel(html, std::nullopt), html);
    }

    void expiryFollowsTheSendTime()
    {
        UserDefaults::standard().set(OutboxManager::expiringEmailTTLKey(), u"1d"_s);
        OutgoingMessage scheduled = message();
        // The send time is already an hour past, yet the row must be stored as scheduled, not
        // turned into an immediate send.
        scheduled.scheduledFor = outboxNow().addSecs(-3600);
        scheduled.expiresAt = outboxNow().addDays(3);
        QVERIFY(awaitTask(outbox().enqueue(scheduled)));
        std::optional<Message> row = onlyRow();
        QVERIFY(row->outboxStatus == OutboxStatus::scheduled);
        QCOMPARE(row->scheduledSendAt, scheduled.scheduledFor);
        QCOMPARE(row->expiresAt, scheduled.expiresAt);
        // The 1d setting leaves no trace on this row; only the message's own expiry, three days
        // ahead, is stored.
        QCOMPARE(row->expirationDate, std::nullopt);
        QCOMPARE(row->trackingPixelID, std::nullopt);
        QCOMPARE(row->bodyHTML, message().bodyHTML);

        // onlyRow needs exactly one row, so the scheduled one has to go before the second half.
        m_db->execute(u"DELETE FROM messages"_s);
        UserDefaults::standard().set(OutboxManager::expiringEmailTTLKey(), u"2d"_s);
        QVERIFY(awaitTask(outbox().enqueue(message())));
        row = onlyRow();
        QCOMPARE(row->expirationDate, std::nullopt);
        QCOMPARE(row->expiresAt, std::nullopt);
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("climbing") << u"../x/y.pdf"_s << u"___x_y.pdf"_s;
        // Dots are replaced in pairs from the left, so of three the first two become underscores
        // and the third stays.
        QTest::newRow("dots") << u"a...b"_s << u"a__.b"_s;
        // A backslash becomes an underscore, while a NUL is dropped without a replacement.
        QTest::newRow("backslash and NUL") << u"a\\b"_s + QChar(u'\0') + u"c"_s << u"a_bc"_s;
        QTest::newRow("empty") << u""_s << u""_s;
        // 300 bytes of two-byte letters: cut on a letter, extension kept.
        QTest::newRow("long") << QString(150, QChar(0x00E9)) + u".pdf"_s
                              << QString((255 - 37 - 4) / 2, QChar(0x00E9)) + u".pdf"_s;
        // Here 218 bytes are left for three-byte letters: 72 fit, using 216, and the last two
        // bytes stay unused because a letter is never split.
        QTest::newRow("long, no extension") << QString(100, QChar(0x20AC))
                                            << QString((255 - 37) / 3, QChar(0x20AC));
    }

    void fileNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // An upper-case UUID and an underscore, 37 bytes, in the same form that enqueue puts
        // before a stored name.
        const QString prefix = u"8C1F2B50-0D1A-4A7E-9B8C-2F3E4D5C6B7A_"_s;
        const QString cut = OutboxManager::sanitizedAttachmentFileName(name, prefix.toUtf8().size());
        QCOMPARE(cut, expected);
        QVERIFY((prefix + cut).toUtf8().size() <= 255);
    }

    void aLongNameIsStoredCut()
    {
        // 404 bytes in UTF-8. The database must keep the full name while only the name on disk is
        // cut.
        const QString name = QString(200, QChar(0x00E9)) + u".pdf"_s;
        QVERIFY(awaitTask(outbox().enqueue(message({attachment(name, "data")}))));
        const std::optional<Message> row = onlyRow();
        QVERIFY(row);
        const std::vector<Attachment> files = attachmentsOf(row->id);
        QCOMPARE(files.front().filename, name);
        QVERIFY(QFile::exists(*files.front().localPath));
        QVERIFY(files.front().localPath->endsWith(u".pdf"_s));
    }

    void aFailedFileWriteLeavesNothing()
    {
        // A file stands where the outbox folder belongs.
        const QString base = OutboxManager::defaultOutboxAttachmentsDirectory();
        // Only the parent folder is created, as the base path itself must be free for the blocking
        // file.
        QVERIFY(QDir().mkpath(QFileInfo(base).path()));
        QFile blocker(base);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!awaitTask(outbox().enqueue(message({attachment(u"a.pdf"_s, "x")}))));
        // Removed ahead of the counts, since a failing QCOMPARE leaves the function at once and
        // the file would then keep later cases from creating the folder.
        QVERIFY(QFile::remove(base));
        QCOMPARE(m_db->count(u"SELECT COUNT(*) FROM messages"_s), 0);
        QCOMPARE(m_db->count(u"SELECT COUNT(*) FROM attachments"_s), 0);
        QVERIFY(outbox().lastError());
        QCOMPARE(outbox().pendingCount(), 0);
    }

    void aBlockingPolicyWritesNothing()
    {
        outbox().setPHIPAPolicyOverride(PHIPAPolicy::block, u"acct"_s);
        OutgoingMessage phi = message({attachment(u"a.pdf"_s, "x")});
        // The labelled record number is what makes the policy refuse this message; the plain
        // message further down passes under the same override.
        phi.bodyText = u"Chart for MRN: 1234567 attached."_s;
        QCOMPARE(awaitTask(outbox().enqueue(phi)), std::nullopt);
        QCOMPARE(m_db->count(u"SELECT COUNT(*) FROM messages"_s), 0);
        // The folder was never created, so the policy is applied before any file is written.
        QVERIFY(!QDir(OutboxManager::defaultOutboxAttachmentsDirectory()).exists());
        QVERIFY(outbox().lastError());
        // A clean draft of the same account goes, and clears the old error.
        QVERIFY(awaitTask(outbox().enqueue(message())));
        QCOMPARE(outbox().lastError(), std::nullopt);
    }

    void pendingHoldAndItsDuplicate()
    {
        const QString id = u"11111111-2222-4333-8444-555555555555"_s;
        awaitTask(outbox().enqueuePending(id, u"acct"_s, u"me@example.org"_s, std::nullopt, {u"a@example.org"_s}, {},
                                          {}, u"Held"_s, u"Body"_s, std::nullopt, {attachment(u"a.pdf"_s, "x")}));
        std::optional<Message> row = m_db->message(id);
        QVERIFY(row);
        QVERIFY(row->outboxStatus == OutboxStatus::pending);
        QCOMPARE(row->bodyHTML, std::nullopt);
        QCOMPARE(row->expirationDate, std::nullopt);
        QCOMPARE(attachmentsOf(id).size(), size_t(1));
        // Checked before the duplicate is tried, so that the error seen afterwards can only come
        // from the second call.
        QCOMPARE(outbox().lastError(), std::nullopt);
        QCOMPARE(outbox().pendingCount(), 1);

        // The same id again: refused, and the held row and its file stay.
        awaitTask(outbox().enqueuePending(id, u"acct"_s, u"me@example.org"_s, std::nullopt, {}, {}, {}, u"Again"_s,
                                          u"Body"_s, std::nullopt, {attachment(u"b.pdf"_s, "y")}));
        QVERIFY(outbox().lastError());
        QCOMPARE(m_db->message(id)->subject, u"Held"_s);
        QCOMPARE(attachmentsOf(id).size(), size_t(1));
        QVERIFY(QFile::exists(*attachmentsOf(id).front().localPath));

        // A cancel that deletes the row takes its files along.
        awaitTask(outbox().cancelMessage(id));
        QVERIFY(!m_db->message(id));
        QVERIFY(!QDir(folderOf(id)).exists());
    }

    void replacingEnqueue_data()
    {
        // The old row's state (-1: no row), and the answer.
        QTest::addColumn<int>("oldState");
        QTest::addColumn<int>("expected");
        const int replaced = int(OutboxManager::ReplaceResult::replaced);
        const int alreadySent = int(OutboxManager::ReplaceResult::alreadySent);
        QTest::newRow("failed") << int(OutboxStatus::failed) << replaced;
        QTest::newRow("scheduled") << int(OutboxStatus::scheduled) << replaced;
        // A row being sent counts as already sent, since its message may be on its way out.
        QTest::newRow("sending") << int(OutboxStatus::sending) << alreadySent;
        QTest::newRow("sent") << int(OutboxStatus::sent) << alreadySent;
        // A missing row also answers alreadySent, so an edit whose original has vanished is not
        // queued as a new message.
        QTest::newRow("gone") << -1 << alreadySent;
    }

    void replacingEnqueue()
    {
        QFETCH(int, oldState);
        QFETCH(int, expected);
        const QString oldID = u"old"_s;
        if (oldState >= 0) {
            m_db->insert(outboxRow(oldID, OutboxStatus(oldState)));
            // Gives the old row a folder on disk; without it the later check that the folder is
            // gone would prove nothing.
            OutboxManager::saveAttachmentToDisk("x", oldID, u"att"_s, u"a.pdf"_s);
        }
        const auto answer = awaitTask(outbox().enqueueReplacing(oldID, message()));
        QCOMPARE(int(answer.result), expected);
        const qint64 rows = m_db->count(u"SELECT COUNT(*) FROM messages"_s);
        if (expected == int(OutboxManager::ReplaceResult::replaced)) {
            QVERIFY(!m_db->message(oldID));
            QVERIFY(!QDir(folderOf(oldID)).exists());
            QCOMPARE(rows, 1);
            QCOMPARE(onlyRow()->subject, u"Hello"_s);
            QCOMPARE(answer.rowID, std::optional(onlyRow()->id));
        } else {
            // Nothing new: the edit must not go out beside the old message.
            QCOMPARE(answer.rowID, std::nullopt);
            // The one row left is the old message itself; with no old row the table must stay
            // empty.
            QCOMPARE(rows, oldState < 0 ? 0 : 1);
            if (oldState >= 0)
                QVERIFY(m_db->message(oldID));
        }
    }
};

ORVANE_TEST_CLASS(OutboxEnqueueTests)
#include "OutboxEnqueueTests.moc"

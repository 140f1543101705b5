/*
 * Pins exact results for the text and size rules around sending: how a sender's address is blanked
 * out of a forwarded body, how a masked address gets its number, which sizes go inline, to the
 * cloud or nowhere, and how an upload is refused. Qt Test runs a slot ending in _data first and
 * then its partner once per row, matching columns to QFETCH variables by name and type. The last
 * case differs from the rest: it writes a real temporary file and reads the outcome from a thrown
 * error and the recorded log.
 */
#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestRegistry.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneDomain/SenderLists/LargeAttachmentHandler.h"
#include "OrvaneDomain/SenderLists/SenderPrivacy.h"

#include <QTemporaryDir>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(QList<qint64>)

namespace {

using Kind = LargeAttachmentHandler::AttachmentStrategy::Kind;

} // namespace

// Hiding a forward's first sender, and the size limits of attachments.
class ForwardAndAttachmentTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void redaction_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("redacted");

        QTest::newRow("no address in any case") << u"Hello there"_s << u"bob@x.org"_s << u"Hello there"_s;
        QTest::newRow("every exact occurrence") << u"bob@x.org wrote to bob@x.org"_s << u"bob@x.org"_s
                                                << u"[sender hidden] wrote to [sender hidden]"_s;
        // With no exact match, a search that ignores case takes over on the From: line. It
        // swallows the display name and the angle brackets too, up to the closing >, so only
        // "(work)" is left.
        QTest::newRow("another case on a From: line goes whole")
            << u"From: Bob <BOB@X.ORG> (work)\nHi"_s << u"bob@x.org"_s << u"From: [sender hidden] (work)\nHi"_s;
        QTest::newRow("the exact form keeps the display name")
            << u"from: Bob <bob@x.org>\nHi"_s << u"bob@x.org"_s << u"from: Bob <[sender hidden]>\nHi"_s;
        QTest::newRow("the pattern stays on its line")
            << u"From: Bob\nBOB@X.ORG"_s << u"bob@x.org"_s << u"From: Bob\nBOB@X.ORG"_s;
        // In an unescaped pattern the + and the dot would act as operators: a+ would match "aa"
        // and the dot the extra x, so the second line would be hidden as well.
        QTest::newRow("the address is matched literally")
            << u"From: a+b@x.org\nFrom: aab@xxorg"_s << u"A+B@X.ORG"_s << u"From: [sender hidden]\nFrom: aab@xxorg"_s;
        // An empty search string matches at every position, so it has to be treated as nothing to
        // hide.
        QTest::newRow("an empty address hides nothing") << u"From: Bob <bob@x.org>"_s << QString()
                                                        << u"From: Bob <bob@x.org>"_s;
    }

    void redaction()
    {
        QFETCH(QString, body);
        QFETCH(QString, sender);
        QFETCH(QString, redacted);
        QCOMPARE(SenderPrivacy::redactSenderInForward(body, sender), redacted);
    }

    void maskedAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("masked");

        QTest::newRow("mixed case keeps its case") << u"Boss@Example.com"_s << u"Boss+fwd24399@Example.com"_s;
        // Both spellings yield 24399, so the number ignores case while the text around it keeps
        // the caller's letters.
        QTest::newRow("capitals give the same number") << u"BOSS@EXAMPLE.COM"_s << u"BOSS+fwd24399@EXAMPLE.COM"_s;
        QTest::newRow("no @") << u"boss"_s << u"boss"_s;
        QTest::newRow("two @") << u"a@b@c.com"_s << u"a@b@c.com"_s;
        // Spelled as the formula: 5381 * 33 + 64 = 177637, and 177637 % 99999 = 77638. The hash
        // covers the whole address, here the single @ with code 64.
        QTest::newRow("empty parts still mask") << u"@"_s << u"+fwd"_s + QString::number((5381u * 33u + 64u) % 99999u) + u"@"_s;
    }

    void maskedAddresses()
    {
        QFETCH(QString, address);
        QFETCH(QString, masked);
        QCOMPARE(SenderPrivacy::maskedForwardAddress(address), masked);
        QCOMPARE(SenderPrivacy::maskedForwardAddress(address), SenderPrivacy::maskedForwardAddress(address));
    }

    void djb2OfAbc()
    {
        // The hash starts at 5381 and each byte does hash * 33 + byte, giving 177670, 5863208 and
        // then 193485963.
        QCOMPARE(SenderPrivacy::djb2("abc"), 193485963u);
        // 193485963 - 1934 * 99999 = 87897, the same reduction that the masked addresses go
        // through.
        QCOMPARE(SenderPrivacy::djb2("abc") % 99999u, 87897u);
    }

    void strategies_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("kind");

        QTest::newRow("negative") << qint64(-1) << int(Kind::inlineAttachment);
        // 26214400 is 25 * 1024 * 1024. Both limits are inclusive, so the next kind starts one
        // byte later.
        QTest::newRow("provider limit") << qint64(26214400) << int(Kind::inlineAttachment);
        QTest::newRow("one over") << qint64(26214401) << int(Kind::requiresCloudUpload);
        QTest::newRow("cloud limit") << qint64(5368709120) << int(Kind::requiresCloudUpload);
        QTest::newRow("one over the cloud") << qint64(5368709121) << int(Kind::tooLarge);
    }

    void strategies()
    {
        QFETCH(qint64, size);
        QFETCH(int, kind);
        QCOMPARE(int(LargeAttachmentHandler::strategy(size).kind), kind);
    }

    void oversizedPositionsAndSentences()
    {
        // Position 2 sits exactly on the inline limit and is left out. Position 3 is past the
        // cloud limit too and is still listed, because only the inline limit counts here.
        QCOMPARE(LargeAttachmentHandler::oversizedAttachments({100, 26214401, 26214400, 6000000000}),
                 (QList<qsizetype>{1, 3}));
        QCOMPARE(LargeAttachmentHandler::oversizedAttachments({}), QList<qsizetype>());
        using Error = LargeAttachmentHandler::CloudUploadError;
        // Sizes are cut to whole megabytes: 5368709121 / 1048576 gives 5120, and one byte under a
        // megabyte gives 0.
        QCOMPARE(Error::fileTooLarge(5368709121).description(), u"File too large (5120MB). Maximum is 5GB."_s);
        QCOMPARE(Error::fileTooLarge(1048575).description(), u"File too large (0MB). Maximum is 5GB."_s);
        QCOMPARE(Error::uploadFailed(u"timeout"_s).description(), u"Upload failed: timeout"_s);
    }

    void uploadsAreRefusedUntilCloudStorageExists()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(u"report.pdf"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // One byte short of 2 KB, so the log line shows whether the size is cut to 1KB or rounded
        // up to 2KB.
        file.write(QByteArray(2047, 'x'));
        file.close();
        LargeAttachmentHandler handler;
        LogRecorder log;
        for (const QString &name : {u"report.pdf"_s, u"missing.pdf"_s}) {
            try {
                // The refusal leaves awaitTask as an exception. The missing file must fail with
                // the same kind, not with a file error.
                awaitTask(handler.uploadToCloud(QUrl::fromLocalFile(dir.filePath(name))));
                QFAIL("the upload succeeded");
            } catch (const LargeAttachmentHandler::CloudUploadError &error) {
                QCOMPARE(error.kind(), LargeAttachmentHandler::CloudUploadError::Kind::notConfigured);
                QCOMPARE(error.description(), u"Cloud storage not configured. Set up in Settings → Integrations."_s);
            }
        }
        QCOMPARE(log.count(u"Cloud upload not yet implemented — requested: "_s, QtInfoMsg), 2);
        QCOMPARE(log.count(u"(1KB)"_s), 1);
        // The file that does not exist is logged with size 0.
        QCOMPARE(log.count(u"(0KB)"_s), 1);
    }
};

ORVANE_TEST_CLASS(ForwardAndAttachmentTests)
#include "ForwardAndAttachmentTests.moc"

#include "AppStateEngines.h"
#include "../MessageDetail/SolidImage.h"
#include "DovecotProvider.h"
#include "PropagationWait.h"
#include "RepositoryFixture.h"
#include "TestKeyring.h"
#include "TestRegistry.h"
#include "TestServers.h"
#include "ViewCapture.h"
#include "ProcessViewServices.h"
#include "ProcessStores.h"

#include "OrvaneCore/Consent/EULAManager.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Security/EncryptionManager.h"
#include "OrvaneDomain/Sync/BodyFetching.h"
#include "OrvaneDomain/Sync/SyncEngines.h"
#include "OrvaneUI/MessageDetail/HtmlBodyController.h"
#include "OrvaneUI/MessageDetail/HtmlBodyEngine.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"
#include "OrvaneUI/Support/QmlImportPaths.h"
#include "OrvaneUI/Support/ViewServices.h"
#include "OrvaneUI/Support/SenderIconCache.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <optional>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// The engine's schemes exist only when registered before the application
// object, as the program's main does.
static const bool engineReady = (HtmlBodyEngine::initialize(), true);

namespace {

// The real form over the program's store (and that account manager).
std::shared_ptr<RepositoryMessageDetailServices> dovecotPaneServices(AccountManager *manager = nullptr)
{
    return std::make_shared<RepositoryMessageDetailServices>(&test::processRepository(), manager);
}

// How long a page may take to be loaded or drawn: the renderer, the browser
// process and the test share the processors, which a loaded machine gives
// them in minutes, not seconds.
constexpr int pageDeadline = 180000;

QByteArray plainMail(const QByteArray &tag, const QByteArray &body)
{
    return "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: " + tag + "\r\nMessage-ID: <" + tag
        + "@example.org>\r\nDate: Tue, 14 Nov 2023 09:10:00 +0100\r\n\r\n" + body + "\r\n";
}

// An HTML newsletter whose logo is a related part named by its Content-ID.
QByteArray mailWithLogo(const QByteArray &png, const QString &remoteImage)
{
    return "From: Shop <news@shop.example>\r\nTo: alice@example.org\r\nSubject: Logo inside\r\n"
           "Message-ID: <logo-mail@shop.example>\r\nDate: Tue, 14 Nov 2023 10:00:00 +0100\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/related; boundary=\"REL\"\r\n\r\n"
           "--REL\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
           "<p>Our logo:</p><img src=\"cid:logo@shop.example\" style=\"width:200px;height:200px\">"
           "<img src=\""
        + remoteImage.toUtf8()
        + "\" width=\"40\" height=\"40\">\r\n"
          "--REL\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
          "Content-ID: <logo@shop.example>\r\nContent-Disposition: inline; filename=\"logo.png\"\r\n\r\n"
        + png.toBase64() + "\r\n--REL--\r\n";
}

QList<QByteArray> capturedLines(const FixtureServer &server)
{
    QFile file(server.info().value(u"log"_s).toString());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

QQuickItem *findItem(QQuickItem *under, const QString &objectName)
{
    for (QQuickItem *child : under->childItems()) {
        if (child->objectName() == objectName)
            return child;
        if (QQuickItem *found = findItem(child, objectName))
            return found;
    }
    return nullptr;
}

QImage grabAndKeep(QQuickWindow &window, const QString &name)
{
    QImage frame = window.grabWindow();
    const QString folder = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
    if (!folder.isEmpty() && QDir().mkpath(folder))
        frame.save(QDir(folder).filePath(name + u".png"_s));
    return frame;
}

} // namespace

// The reading pane against a real Dovecot: a body not stored yet arrives on
// demand (or the account manager's sentence and Retry when the server is
// gone), an inline logo comes from the message's own part with nothing going
// out, and a message the pane marks read is \Seen on the server. Also the
// main window with the list beside the pane.
class MessageDetailDovecotTests : public RepositoryTestCase {
    Q_OBJECT

    DovecotServer m_server;
    FixtureServer m_capture;
    std::unique_ptr<AccountManager> m_manager;
    std::shared_ptr<imap::IMAPProvider> m_provider;
    Account m_account;

    // The UID the server gave the message just delivered to INBOX.
    QString deliver(const QByteArray &mail)
    {
        if (!m_server.deliver(u"alice"_s, u"INBOX"_s, mail))
            return {};
        QByteArray output;
        m_server.doveadm({u"search"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"INBOX"_s, u"ALL"_s}, {}, &output);
        const QList<QByteArray> lines = output.trimmed().split('\n');
        const QList<QByteArray> fields = lines.last().trimmed().split(' ');
        return fields.size() == 2 ? QString::fromLatin1(fields.at(1)) : QString();
    }

    QByteArray serverFlags(const QString &uid)
    {
        QByteArray output;
        m_server.doveadm({u"fetch"_s, u"-u"_s, u"alice"_s, u"flags"_s, u"mailbox"_s, u"INBOX"_s, u"uid"_s, uid}, {},
                         &output);
        return output;
    }

    // The row a sync would have stored for a delivered message, without its
    // body unless one is given.
    QString store(const QString &uid, const QString &subject, std::optional<QString> html = std::nullopt)
    {
        Message m = makeMessage(u"msg-"_s + uid, u"acct"_s);
        m.providerUID = uid;
        m.folderPath = u"INBOX"_s;
        m.isInbox = true;
        m.fromAddress = u"anna@example.org"_s;
        m.fromName = u"Anna"_s;
        m.subject = subject;
        m.labels = {u"INBOX"_s};
        m.bodyHTML = std::move(html);
        db->insert(m);
        return m.id;
    }

protected:
    void setUpClass() override
    {
        QVERIFY(engineReady);
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        QVERIFY2(m_capture.start(u"capture_server.py"_s, {}, &error), qPrintable(error));
        test::processRepository().attachmentDownloads().setProviderFactory([this](Account) -> orvane::Task<std::shared_ptr<MailProvider>> {
            co_return dovecotProvider(m_server, u"acct"_s);
        });
    }

    void tearDownClass() override
    {
        test::processRepository().attachmentDownloads().setProviderFactory({});
        m_capture.stop();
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
        m_manager = std::make_unique<AccountManager>(DatabaseManager::shared(), test::processRepository().changes(),
                                                     nullptr, services);
        installSyncEngines(*m_manager);
        m_manager->replaceAccounts(QList<Account>{m_account});
        m_provider = dovecotProvider(m_server, u"acct"_s);
        awaitTask(m_provider->connect());
        m_manager->adoptProvider(u"acct"_s, m_provider);
    }

    // The reading pane over the real services, drawn 900 px wide, with the
    // read mark held off so that showing a message changes nothing else.
    struct ShownPane {
        std::unique_ptr<UserDefaults> defaults;
        std::unique_ptr<MessageDetailViewModel> vm;
        std::unique_ptr<ViewCapture> capture;
    };
    ShownPane showPane(int height)
    {
        ShownPane pane;
        pane.defaults = std::make_unique<UserDefaults>(u"test.messageDetailDovecot"_s);
        pane.defaults->set(u"general.markAsReadDelay"_s, 60);
        pane.vm = std::make_unique<MessageDetailViewModel>(dovecotPaneServices(m_manager.get()), *pane.defaults);
        pane.vm->useServices({.encryption = &test::processEncryption()});
        pane.capture = std::make_unique<ViewCapture>(R"(
            import QtQuick
            import Orvane.MessageDetail
            MessageDetail {}
        )", QSize(900, height), QVariantMap{{u"viewModel"_s, QVariant::fromValue(pane.vm.get())}});
        return pane;
    }

private Q_SLOTS:
    // Every task the case started ends before the next one.
    void cleanup()
    {
        if (m_provider->isConnected())
            awaitTask(m_provider->disconnect());
        m_manager.reset();
        QTRY_COMPARE_WITH_TIMEOUT(runningDetachedTasks(), 0, 30000);
    }

    // The logo is fetched through the account's provider and served from
    // the message's own part; the remote image beside it stays blocked, and
    // the capture server sees no connection at all.
    void inlineLogoComesFromTheServersMessage()
    {
        const QString uid = deliver(mailWithLogo(
            solidPNG(QColor(0, 200, 0)),
            u"https://127.0.0.1:%1/remote.png"_s.arg(m_capture.info().value(u"httpsPort"_s).toInt())));
        QVERIFY(!uid.isEmpty());
        const QString id = store(uid, u"Logo inside"_s);
        const QList<QByteArray> before = capturedLines(m_capture);
        UserDefaults defaults(u"test.messageDetailDovecot"_s);
        defaults.set(u"general.markAsReadDelay"_s, 60);
        auto services = dovecotPaneServices(m_manager.get());
        auto vm = std::make_unique<MessageDetailViewModel>(services, defaults);
        auto capture = std::make_unique<ViewCapture>(R"(
            import QtQuick
            import Orvane.MessageDetail
            MessageDetail {}
        )", QSize(900, 700), QVariantMap{{u"viewModel"_s, QVariant::fromValue(vm.get())}});
        QVERIFY2(capture->root(), qPrintable(capture->errors()));

        vm->setSelectedMessageIDs({id});
        QTRY_VERIFY_WITH_TIMEOUT(vm->body()->bodyHTML().contains(u"cid:logo@shop.example"_s), 30000);
        QCOMPARE(db->row(u"SELECT contentID FROM attachments WHERE messageID = ?"_s, {id})->text(u"contentID"_s),
                 u"logo@shop.example"_s);
        QQuickItem *body = capture->item(u"messageDetail.htmlBody"_s);
        QVERIFY(body);
        auto *controller = body->property("controller").value<HtmlBodyController *>();
        QQuickItem *web = capture->item(u"messageDetail.webView"_s);
        QVERIFY(web);
        // Both waits end well inside the function's watchdog, so a stall
        // names the step and the page's state instead of a bare timeout.
        double green = 0;
        const auto pageState = [&] {
            return u"loaded %1, renderer died %2, progress %3, green share %4, requests %5 (%6 blocked)"_s
                .arg(controller->isLoaded())
                .arg(body->property("rendererDied").toBool())
                .arg(web->property("loadProgress").toInt())
                .arg(green)
                .arg(HtmlBodyEngine::interceptedRequestCount())
                .arg(HtmlBodyEngine::blockedRequestCount())
                .toUtf8();
        };
        QTRY_VERIFY2_WITH_TIMEOUT(controller->isLoaded(), pageState().constData(), pageDeadline);
        QTRY_VERIFY2_WITH_TIMEOUT(
            (green = ViewCapture::colourShare(web, capture->grab(u"messageDetail-dovecot-cid"_s), QColor(0, 200, 0), 30))
                > 0.05,
            pageState().constData(), pageDeadline);
        QVERIFY(vm->body()->blockRemoteImages());
        QCOMPARE(capturedLines(m_capture), before);

        capture.reset();
        vm.reset();
    }

    // A mailing-list message whose body came with the background fetch,
    // inbox or history, is never fetched on demand again: the header the
    // server's message carries has to arrive with that body for the pane's
    // mailing-list banner to know its targets.
    void backgroundBodiesKeepTheListHeader_data()
    {
        QTest::addColumn<bool>("history");
        QTest::newRow("inbox batch") << false;
        QTest::newRow("history batch") << true;
    }
    void backgroundBodiesKeepTheListHeader()
    {
        QFETCH(bool, history);
        const QByteArray tag = history ? "List-history" : "List-inbox";
        const QByteArray header = "<https://lists.example.com/u?m=" + tag + ">, <mailto:leave@lists.example.com>";
        const QString uid = deliver("From: News <news@lists.example.com>\r\nTo: alice@example.org\r\nSubject: " + tag
                                    + "\r\nMessage-ID: <" + tag + "@lists.example.com>\r\n"
                                    + "Date: Tue, 14 Nov 2023 09:10:00 +0100\r\nList-Unsubscribe: " + header
                                    + "\r\nList-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n\r\nMonthly news.\r\n");
        QVERIFY(!uid.isEmpty());
        const QString id = store(uid, QString::fromLatin1(tag));

        const int stored = history
            ? awaitTask(BodyFetching::fetchMissingBodiesHistory(*m_manager, u"acct"_s, {id}))
            : awaitTask(BodyFetching::fetchMissingBodies(*m_manager, u"acct"_s, {id}));
        QCOMPARE(stored, 1);
        QCOMPARE(db->stored(id).listUnsubscribeHeader, std::optional<QString>(QString::fromLatin1(header)));

        UserDefaults defaults(u"test.messageDetailDovecot"_s);
        defaults.set(u"general.markAsReadDelay"_s, 60);
        auto vm = std::make_unique<MessageDetailViewModel>(dovecotPaneServices(m_manager.get()), defaults);
        vm->setSelectedMessageIDs({id});
        QTRY_VERIFY_WITH_TIMEOUT(vm->body()->bodyHTML().contains(u"Monthly news."_s), 30000);
        // The banners' scans come back from the pool after the body shows.
        QTRY_VERIFY(vm->banners()->hasUnsubscribe());
        const UnsubscribeInfo info = *vm->banners()->unsubscribeInfo();
        QCOMPARE(info.httpsURL, std::optional<QUrl>(QUrl(u"https://lists.example.com/u?m="_s + QString::fromLatin1(tag))));
        QCOMPARE(info.mailtoURL, std::optional<QUrl>(QUrl(u"mailto:leave@lists.example.com"_s)));
        QVERIFY(info.supportsOneClick);
        vm.reset();
    }

    // An OpenPGP-encrypted message, RFC 3156 or inline, arrives on demand
    // and shows that it is encrypted rather than "(No content)"; Decrypt
    // runs it through the encryption manager and shows the content. What
    // cannot be decrypted says why and offers Decrypt again.
    void anEncryptedMessageIsDecryptedOnRequest_data()
    {
        QTest::addColumn<QString>("form");
        QTest::newRow("multipart-encrypted") << u"rfc3156"_s;
        QTest::newRow("inline") << u"inline"_s;
        // Signed inside, but the greeting around the armour came as it is.
        QTest::newRow("inline signed") << u"inline-signed"_s;
        QTest::newRow("undecryptable") << u"broken"_s;
    }
    void anEncryptedMessageIsDecryptedOnRequest()
    {
        QFETCH(QString, form);
        const TestKeyring keyring;
        keyring.generateKey(u"Alice <alice@example.org>"_s);
        // The sender's own key signs.
        keyring.generateKey(u"Anna <anna@example.org>"_s);

        const QByteArray secret = "The vault code is 4711.";
        const QByteArray tag = "PGP-" + form.toLatin1();
        QByteArray mail;
        if (form == u"rfc3156") {
            // Signed too: the verdict comes with the decrypted text.
            const QByteArray armour = keyring.encryptTo(
                u"alice@example.org"_s,
                "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + secret
                    + "\r\n",
                u"anna@example.org"_s);
            mail = "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: " + tag
                + "\r\nMessage-ID: <" + tag + "@example.org>\r\nDate: Tue, 14 Nov 2023 09:10:00 +0100\r\n"
                  "MIME-Version: 1.0\r\nContent-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; "
                  "boundary=\"ENC\"\r\n\r\n--ENC\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n"
                  "--ENC\r\nContent-Type: application/octet-stream\r\n\r\n"
                + armour + "\r\n--ENC--\r\n";
        } else if (form.startsWith(u"inline")) {
            const QByteArray armour = keyring.encryptTo(u"alice@example.org"_s, secret + "\n",
                                                        form == u"inline-signed" ? u"anna@example.org"_s : QString());
            mail = plainMail(tag, "Hi,\r\n\r\n" + armour);
        } else {
            mail = plainMail(tag, "-----BEGIN PGP MESSAGE-----\r\n\r\nbm90IGEgbWVzc2FnZQ==\r\n-----END PGP MESSAGE-----");
        }
        const QString uid = deliver(mail);
        QVERIFY(!uid.isEmpty());
        const QString id = store(uid, QString::fromLatin1(tag));

        ShownPane pane = showPane(500);
        auto &vm = pane.vm;
        auto &capture = pane.capture;
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        vm->setSelectedMessageIDs({id});
        QTRY_COMPARE_WITH_TIMEOUT(vm->banners()->property("pgpState").toString(), u"encrypted"_s, 30000);
        QCOMPARE(vm->banners()->property("pgpBannerText").toString(), u"This message is encrypted with OpenPGP."_s);
        QVERIFY(!vm->body()->bodyHTML().contains(u"(No content)"_s));
        QVERIFY(!vm->body()->bodyHTML().contains(QString::fromLatin1(secret)));
        QQuickItem *decrypt = capture->item(u"messageDetail.pgpDecrypt"_s);
        QVERIFY(decrypt && decrypt->isVisible());
        auto *controller = capture->item(u"messageDetail.htmlBody"_s)->property("controller").value<HtmlBodyController *>();
        QVERIFY(controller);
        QTRY_VERIFY_WITH_TIMEOUT(controller->isLoaded() && controller->html().contains(u"BEGIN PGP MESSAGE"_s), pageDeadline);
        capture->grab(u"messageDetail-pgp-encrypted-"_s + form);

        QMetaObject::invokeMethod(decrypt, "clicked");
        if (form == u"broken") {
            QTRY_COMPARE_WITH_TIMEOUT(vm->banners()->property("pgpState").toString(), u"failed"_s, 30000);
            QVERIFY2(vm->banners()->property("pgpBannerText").toString().startsWith(
                         u"This message could not be decrypted. Decryption failed: "_s),
                     qPrintable(vm->banners()->property("pgpBannerText").toString()));
            QVERIFY(decrypt->isVisible());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(vm->banners()->property("pgpState").toString(), u"decrypted"_s, 30000);
            const QString verdicts[] = {
                u"Decrypted with OpenPGP. Good signature by Anna <anna@example.org>."_s,
                u"Decrypted with OpenPGP. Good signature by Anna <anna@example.org> over only part of this "
                "message; the rest is not signed."_s,
                u"Decrypted with OpenPGP."_s};
            QCOMPARE(vm->banners()->property("pgpBannerText").toString(),
                     verdicts[form == u"rfc3156" ? 0 : form == u"inline-signed" ? 1 : 2]);
            QVERIFY2(vm->body()->bodyHTML().contains(QString::fromLatin1(secret)), qPrintable(vm->body()->bodyHTML()));
            QVERIFY(!vm->body()->bodyHTML().contains(u"Content-Type"_s));
            // Inline, the decrypted text stands where the armour stood.
            QCOMPARE(vm->body()->property("bodyText").toString().trimmed().replace(u"\r\n"_s, u"\n"_s),
                     form.startsWith(u"inline") ? u"Hi,\n\n"_s + QString::fromLatin1(secret)
                                                : QString::fromLatin1(secret));
            QVERIFY(!decrypt->isVisible());
            // The decrypted text stays in the pane; the store keeps the armour.
            QVERIFY(db->stored(id).bodyText->contains(u"-----BEGIN PGP MESSAGE-----"_s));
            QTRY_VERIFY_WITH_TIMEOUT(controller->isLoaded() && controller->html().contains(QString::fromLatin1(secret)),
                                     pageDeadline);
        }
        capture->grab(u"messageDetail-pgp-after-"_s + form);
        capture.reset();
        vm.reset();
    }

    // A signed message shows its signature's verdict as soon as its body is
    // there: good, by whom; bad, when the text was changed after signing; or
    // made by a key the keyring does not hold. Cleartext-signed, the body
    // holds the signature; multipart/signed, it is checked against the exact
    // bytes of the first part, which only the server still has.
    void aSignedMessageShowsItsVerdict_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("text");
        const QString good = u"Good signature by Anna <anna@example.org>."_s;
        const QString bad = u"Bad signature: the message was changed after it was signed."_s;
        const QString unknown =
            u"Signed with a key that is not in your keyring (%1), so the signature cannot be checked."_s;
        for (const QString &form : {u"clear"_s, u"multipart"_s}) {
            const QByteArray prefix = form == u"clear" ? QByteArray() : "multipart ";
            QTest::newRow(prefix + "good") << form << u"good"_s << good;
            QTest::newRow(prefix + "bad") << form << u"bad"_s << bad;
            QTest::newRow(prefix + "unknown key") << form << u"unknownKey"_s << unknown;
        }
        // Anyone can put words of their own around a text someone signed,
        // or send it with a formatted version that says something else: the
        // pane shows more than the signature covers, and says so.
        const QString partial =
            u"Good signature by Anna <anna@example.org> over only part of this message; the rest is not signed."_s;
        QTest::newRow("text before") << u"before"_s << u"partial"_s << partial;
        QTest::newRow("text after") << u"after"_s << u"partial"_s << partial;
        QTest::newRow("formatted version") << u"html"_s << u"partial"_s << partial;
        // A key of someone else's, whatever the From line says.
        QTest::newRow("another's key")
            << u"clear"_s << u"otherSigner"_s
            << u"Good signature by Alice <alice@example.org>. The signing key is not the sender's (anna@example.org)."_s;
    }
    void aSignedMessageShowsItsVerdict()
    {
        QFETCH(QString, form);
        QFETCH(QString, verdict);
        QFETCH(QString, text);
        const TestKeyring keyring;
        keyring.generateKey(u"Alice <alice@example.org>"_s);
        keyring.generateKey(u"Anna <anna@example.org>"_s);
        const QString signer = verdict == u"otherSigner" ? u"alice@example.org"_s : u"anna@example.org"_s;
        const QByteArray tag = "Signed-" + form.toLatin1() + '-' + verdict.toLatin1();
        QByteArray mail;
        const QByteArray forged = "Pay the invoice to the new account DE00 1234 today.";
        if (form != u"multipart") {
            QByteArray signedText = keyring.clearSign(signer, "Pay the invoice by Friday.\n");
            if (verdict == u"bad")
                signedText.replace("Friday", "Monday");
            if (form == u"html") {
                mail = "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: " + tag
                    + "\r\nMessage-ID: <" + tag + "@example.org>\r\nDate: Tue, 14 Nov 2023 09:10:00 +0100\r\n"
                    + "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"ALT\"\r\n\r\n"
                      "--ALT\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                    + signedText + "\r\n--ALT\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>" + forged
                    + "</p>\r\n--ALT--\r\n";
            } else {
                mail = plainMail(tag, form == u"before"  ? forged + "\r\n\r\n" + signedText
                                      : form == u"after" ? signedText + "\r\n" + forged
                                                         : signedText);
            }
        } else {
            // Signed as it travels: header fields and the encoded body (a
            // soft line break the decoded text no longer has).
            const QByteArray entity = "Content-Type: text/plain; charset=utf-8\r\n"
                                      "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                                      "Pay the invoice by =\r\nFriday.\r\nThanks,\r\nAnna\r\n";
            const QByteArray signature = keyring.gpg(
                {u"--armor"_s, u"--detach-sign"_s, u"--local-user"_s, signer}, entity);
            QByteArray sent = entity;
            if (verdict == u"bad")
                sent.replace("Friday", "Monday");
            mail = "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: " + tag + "\r\nMessage-ID: <"
                + tag + "@example.org>\r\nDate: Tue, 14 Nov 2023 09:10:00 +0100\r\nMIME-Version: 1.0\r\n"
                        "Content-Type: multipart/signed; micalg=pgp-sha256;\r\n"
                        " protocol=\"application/pgp-signature\"; boundary=\"SIG\"\r\n\r\n"
                        "This is an OpenPGP/MIME signed message.\r\n--SIG\r\n"
                + sent
                + "\r\n--SIG\r\nContent-Type: application/pgp-signature; name=\"signature.asc\"\r\n"
                  "Content-Disposition: attachment; filename=\"signature.asc\"\r\n\r\n"
                + signature + "\r\n--SIG--\r\n";
        }
        if (verdict == u"unknownKey") {
            const QByteArray listing = keyring.gpg({u"--with-colons"_s, u"--list-keys"_s, u'<' + signer + u'>'});
            text = text.arg(QString::fromLatin1(listing.mid(listing.indexOf("fpr:")).split(':').value(9)));
            keyring.deleteKey(signer);
        }
        const QString uid = deliver(mail);
        QVERIFY(!uid.isEmpty());
        const QString id = store(uid, QString::fromLatin1(tag));

        ShownPane pane = showPane(400);
        auto &vm = pane.vm;
        auto &capture = pane.capture;
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        vm->setSelectedMessageIDs({id});
        QTRY_COMPARE_WITH_TIMEOUT(vm->banners()->property("pgpState").toString(), u"verified"_s, 30000);
        QCOMPARE(vm->banners()->property("pgpVerdict").toString(), verdict);
        QCOMPARE(vm->banners()->property("pgpBannerText").toString(), text);
        QQuickItem *decrypt = capture->item(u"messageDetail.pgpDecrypt"_s);
        QVERIFY(decrypt && !decrypt->isVisible());
        auto *controller = capture->item(u"messageDetail.htmlBody"_s)->property("controller").value<HtmlBodyController *>();
        QTRY_VERIFY_WITH_TIMEOUT(controller->isLoaded() && controller->html().contains(u"Pay the invoice"_s), pageDeadline);
        capture->grab(u"messageDetail-pgp-signed-"_s + form + u'-' + verdict);
        capture.reset();
        vm.reset();
    }

    // The pane marks the selected message read after the delay; the state
    // mirrors it, and the server then holds \Seen for it.
    void markAsReadReachesTheServer()
    {
        const QString uid = deliver(plainMail("Seen", "Read me."));
        QVERIFY(!uid.isEmpty());
        QVERIFY(!serverFlags(uid).contains("\\Seen"));
        const QString id = store(uid, u"Seen"_s, u"<p>Read me.</p>"_s);
        auto state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore(),
                                                AppState::PlatformHooks{},
                                                test::withPropagation());
        auto provider = dovecotProvider(m_server, u"acct"_s);
        awaitTask(provider->connect());
        state->accountManager().replaceAccounts(QList<Account>{m_account});
        state->accountManager().adoptProvider(u"acct"_s, provider);
        // The default delay: 1.5 s shown before the flag is written.
        UserDefaults defaults(u"test.messageDetailDovecot"_s);
        defaults.remove(u"general.markAsReadDelay"_s);
        auto vm = std::make_unique<MessageDetailViewModel>(dovecotPaneServices(), defaults);
        vm->useServices(stateViewServices(*state));
        QCOMPARE(vm->accountManager(), &state->accountManager());

        QElapsedTimer shown;
        shown.start();
        state->setSelectedMessageIDs({id});
        QCOMPARE(vm->selectedMessageIDs(), QStringList{id});
        QTRY_VERIFY_WITH_TIMEOUT(db->stored(id).isRead, 30000);
        QVERIFY2(shown.elapsed() >= 1450, qPrintable(QString::number(shown.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(serverFlags(uid).contains("\\Seen"), 30000);
        QCOMPARE(state->transientError(), std::nullopt);

        QVERIFY(waitForPropagation(*state));
        vm.reset();
        awaitTask(provider->disconnect());
        state.reset();
    }

    // The program's window: the list of the selected inbox beside the
    // reading pane; a click on a row shows that message in the pane.
    void mainWindowShowsTheSelectedMessage()
    {
        UserDefaults::standard().set(u"general.markAsReadDelay"_s, 60);
        // The rows draw initials: no logo lookup leaves the machine.
        UserDefaults::standard().set(SenderIconCache::senderLogosDefaultsKey(), false);
        for (int n = 1; n <= 3; ++n) {
            Message m = makeMessage(u"row%1"_s.arg(n), u"acct"_s, daysAgo(n));
            m.isInbox = true;
            m.folderPath = u"INBOX"_s;
            m.labels = {u"INBOX"_s};
            m.fromName = u"Sender %1"_s.arg(n);
            m.fromAddress = u"sender%1@example.org"_s.arg(n);
            m.subject = u"Garden plans %1"_s.arg(n);
            m.snippet = u"The seedlings arrive next week."_s;
            m.bodyHTML = u"<table width=\"100%\" bgcolor=\"#f0f4ff\"><tr><td style=\"height:260px\">"
                         u"<h1>Garden plans %1</h1><p>The seedlings arrive next week.</p></td></tr></table>"_s.arg(n);
            db->insert(m);
        }
        auto state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore(),
                                                AppState::PlatformHooks{},
                                                test::withPropagation());
        Account account = m_account;
        account.displayName = u"Alice"_s;
        state->setAccounts({account});
        state->setSelectedFolderPath(u"acct/INBOX"_s);
        state->setIsBootstrapComplete(true);
        // A user past the terms.
        test::processEULA().markAccepted(false);

        QQmlEngine engine;
        ui::addQmlImportPaths(engine);
        // The reading pane reads the store the program hands it.
        ViewServices::install(engine, test::processViewServices(*state));
        QQmlComponent component(&engine,
                                QUrl::fromLocalFile(qEnvironmentVariable("ORVANE_SOURCE_DIR") + u"/Orvane/Main.qml"_s));
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        auto *window = qobject_cast<QQuickWindow *>(root.get());
        QVERIFY(window);
        window->resize(1400, 860);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QQuickItem *content = window->contentItem();

        QTRY_VERIFY_WITH_TIMEOUT(findItem(content, u"messageList.row.row1"_s), 30000);
        QQuickItem *row = findItem(content, u"messageList.row.row2"_s);
        QVERIFY(row);
        QTest::mouseClick(window, Qt::LeftButton, {}, row->mapToScene(QPointF(row->width() / 2, 20)).toPoint());
        QTRY_COMPARE(state->selectedMessageIDs(), QSet<QString>{u"row2"_s});

        QTRY_VERIFY_WITH_TIMEOUT(findItem(content, u"messageDetail.htmlBody"_s), 30000);
        auto *controller =
            findItem(content, u"messageDetail.htmlBody"_s)->property("controller").value<HtmlBodyController *>();
        QTRY_VERIFY_WITH_TIMEOUT(controller->isLoaded() && controller->html().contains(u"Garden plans 2"_s), pageDeadline);
        QQuickItem *subject = findItem(content, u"messageDetail.subject"_s);
        QCOMPARE(subject->property("text").toString(), u"Garden plans 2"_s);
        QQuickItem *web = findItem(content, u"messageDetail.webView"_s);
        QTRY_VERIFY_WITH_TIMEOUT(
            ViewCapture::colourShare(web, grabAndKeep(*window, u"main-window-list-and-pane"_s), QColor(0xf0, 0xf4, 0xff),
                                     6)
                > 0.2,
            30000);
        const QImage frame = grabAndKeep(*window, u"main-window-list-and-pane"_s);
        QString why;
        for (const QString &name : {u"messageList.row.row1"_s, u"messageList.row.row2"_s, u"messageList.row.row3"_s,
                                    u"messageDetail.subject"_s, u"messageDetail.webView"_s}) {
            QVERIFY2(ViewCapture::isShown(findItem(content, name), frame, &why), qPrintable(name + u": "_s + why));
        }
        // The selected row carries the selection tint.
        QVERIFY(ViewCapture::colourShare(row, frame, QColor(221, 233, 249), 10) > 0.4);

        root.reset();
        QVERIFY(waitForPropagation(*state));
        state.reset();
    }

    // Selecting a message whose body is not stored yet: the pane shows
    // "Loading…", fetches the body from the server on demand and shows it;
    // with the server gone it shows the account manager's sentence and
    // offers Retry. (Last: it stops the server.)
    void bodyArrivesThenServerStopsAndRetryIsOffered()
    {
        const QString id = store(deliver(plainMail("On demand", "Hello Alice, this body came from the server.")),
                                 u"On demand"_s);
        UserDefaults defaults(u"test.messageDetailDovecot"_s);
        defaults.set(u"general.markAsReadDelay"_s, 60);
        auto services = dovecotPaneServices(m_manager.get());
        MessageDetailViewModel vm(services, defaults);

        // Seen as it happens: a fetch from a connection already open can
        // begin and end between two looks at the state.
        std::optional<QString> shownWhileLoading;
        const QMetaObject::Connection watch = connect(vm.body(), &MessageBodyModel::bodyStateChanged, &vm, [&] {
            if (vm.body()->isLoadingBody() && !shownWhileLoading)
                shownWhileLoading = vm.body()->bodyHTML();
        });
        vm.setSelectedMessageIDs({id});
        QTRY_VERIFY(shownWhileLoading.has_value());
        disconnect(watch);
        QCOMPARE(*shownWhileLoading, u"<p>Loading\u2026</p>"_s);
        QTRY_VERIFY_WITH_TIMEOUT(vm.body()->bodyHTML().contains(u"this body came from the server."_s), 30000);
        QVERIFY(!vm.body()->isLoadingBody());
        QVERIFY(!vm.body()->showBodyLoadError());

        // The server goes away; the next on-demand fetch cannot connect.
        vm.setSelectedMessageIDs({});
        awaitTask(m_provider->disconnect());
        m_manager->forgetProvider(u"acct"_s);
        m_server.stop();
        const QString second = store(u"999"_s, u"On demand"_s);
        vm.setSelectedMessageIDs({second});
        QTRY_VERIFY_WITH_TIMEOUT(vm.body()->showBodyLoadError(), 30000);
        QCOMPARE(vm.body()->bodyLoadErrorText(),
                 u"Could not connect to account. Please check your network and try again."_s);
        QCOMPARE(vm.body()->bodyHTML(), u"<p>(Message could not be loaded)</p>"_s);

        // The retry's loading state, seen as it happens: a refused connect
        // can end it before the call returns.
        bool loadingAgain = false;
        const QMetaObject::Connection retried = connect(vm.body(), &MessageBodyModel::bodyStateChanged, &vm, [&] {
            if (vm.body()->isLoadingBody() && !vm.body()->showBodyLoadError())
                loadingAgain = true;
        });
        vm.body()->retryBodyLoad();
        disconnect(retried);
        QVERIFY(loadingAgain || (vm.body()->isLoadingBody() && !vm.body()->showBodyLoadError()));
        QTRY_VERIFY_WITH_TIMEOUT(vm.body()->showBodyLoadError(), 30000);
        QCOMPARE(vm.body()->bodyLoadErrorText(),
                 u"Could not connect to account. Please check your network and try again."_s);
    }
};

ORVANE_TEST_CLASS(MessageDetailDovecotTests)
#include "MessageDetailDovecotTests.moc"

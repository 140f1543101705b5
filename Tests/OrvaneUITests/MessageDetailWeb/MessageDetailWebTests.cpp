#include "../MessageDetail/FakeMessageDetailServices.h"
#include "../MessageDetail/SolidImage.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "TestServers.h"
#include "ViewCapture.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneUI/MessageDetail/HtmlBodyController.h"
#include "OrvaneUI/MessageDetail/HtmlBodyDocument.h"
#include "OrvaneUI/MessageDetail/HtmlBodyEngine.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QApplication>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QPrintDialog>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QElapsedTimer>

#include <csignal>
#include <sys/types.h>

using namespace orvane;
using namespace Qt::StringLiterals;
using test::ViewCapture;

// The engine's schemes exist only when registered before the application
// object, as the program's main does.
static const bool engineReady = (HtmlBodyEngine::initialize(), true);

namespace {

// A page load starts a renderer and, with images allowed, a TLS fetch: on a
// loaded two-core machine running other browser suites beside this one that
// has been seen to take over a minute.
constexpr int loadDeadline = 180000;

QList<QJsonObject> captured(const test::FixtureServer &server)
{
    QFile file(server.info().value(u"log"_s).toString());
    QList<QJsonObject> out;
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            out.append(QJsonDocument::fromJson(line).object());
    }
    return out;
}

// The scheduling priority (nice value) of this process and of every
// process it started, the web engine's renderers among them, as
// "pid: nice" for each one that differs from this process's own.
QStringList processesAtAnotherPriority()
{
    QHash<qint64, QList<qint64>> children;
    QHash<qint64, int> nice;
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        QFile stat(u"/proc/%1/stat"_s.arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The fields after the command's closing parenthesis start at the
        // third: the parent's id is the fourth, the nice value the 19th.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 17)
            continue;
        children[fields.at(1).toLongLong()].append(pid);
        nice.insert(pid, fields.at(16).toInt());
    }
    const qint64 self = QCoreApplication::applicationPid();
    QStringList differing;
    QList<qint64> pending = children.value(self);
    while (!pending.isEmpty()) {
        const qint64 pid = pending.takeLast();
        if (nice.value(pid) != nice.value(self))
            differing.append(u"%1: %2"_s.arg(pid).arg(nice.value(pid)));
        pending += children.value(pid);
    }
    return differing;
}

// Every line logged while it lives, whatever its category (the engine's
// own "js" included), as "category: text".
class WebConsoleLogCapture {
public:
    WebConsoleLogCapture() { s_previous = qInstallMessageHandler(&WebConsoleLogCapture::handler); }
    ~WebConsoleLogCapture() { qInstallMessageHandler(s_previous); }
    QStringList lines() const
    {
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        QMutexLocker lock(&s_mutex);
        s_lines.append(QString::fromLatin1(context.category ? context.category : "") + u": "_s + message);
    }
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

// Gives `body` its next body and waits for the document made of it.
bool showIn(HtmlBodyController &body, const QString &html)
{
    const QUrl before = body.documentUrl();
    body.setHtml(html);
    return QTest::qWaitFor([&] { return body.documentUrl() != before; });
}

int run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return -1;
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

class MessageDetailWebTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> env;
    test::FixtureServer server;
    std::shared_ptr<test::FakeMessageDetailServices> services;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<MessageDetailViewModel> vm;
    std::unique_ptr<ViewCapture> capture;
    QList<QUrl> opened;

    QString https(const QString &path) const
    {
        return u"https://127.0.0.1:%1%2"_s.arg(server.info().value(u"httpsPort"_s).toInt()).arg(path);
    }
    QString http(const QString &path) const
    {
        return u"http://127.0.0.1:%1%2"_s.arg(server.info().value(u"httpPort"_s).toInt()).arg(path);
    }
    // The renderer exists once a message was shown.
    HtmlBodyController *controller() const
    {
        QQuickItem *body = capture->item(u"messageDetail.htmlBody"_s);
        return body ? body->property("controller").value<HtmlBodyController *>() : nullptr;
    }
    QQuickItem *webView() const { return capture->item(u"messageDetail.webView"_s); }

    void show(const QString &id, const QString &html, const QString &folder = u"acc/INBOX"_s,
              const QString &fromName = u"Shop News"_s)
    {
        Message m;
        m.id = id;
        m.accountID = u"acc"_s;
        m.fromAddress = u"news@shop.example"_s;
        m.fromName = fromName;
        m.subject = u"This week at the shop"_s;
        m.bodyHTML = html;
        m.labels = {u"INBOX"_s};
        services->messages.insert(id, m);
        vm->setSelectedFolderPath(folder);
        vm->setSelectedMessageIDs({id});
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(engineReady);
        env = std::make_unique<test::TestEnvironment>();
        QString error;
        QVERIFY2(server.start(u"capture_server.py"_s, {}, &error), qPrintable(error));
        // The engine verifies certificates against the NSS store in $HOME:
        // it trusts the capture server's own CA and nothing is ever waved
        // through.
        const QString home = env->root() + u"/home"_s;
        const QString nss = home + u"/.pki/nssdb"_s;
        QVERIFY(QDir().mkpath(nss));
        env->setEnv("HOME", home.toUtf8());
        QCOMPARE(run(u"certutil"_s, {u"-N"_s, u"--empty-password"_s, u"-d"_s, u"sql:"_s + nss}), 0);
        QCOMPARE(run(u"certutil"_s, {u"-A"_s, u"-n"_s, u"Orvane Test CA"_s, u"-t"_s, u"C,,"_s, u"-i"_s,
                                    server.info().value(u"caCert"_s).toString(), u"-d"_s, u"sql:"_s + nss}),
                 0);
        LinkHandler::setOpener([this](const QUrl &url) { opened.append(url); });
        UserDefaults::standard().set(u"blockTrackingPixels"_s, true);
        UserDefaults::standard().set(u"general.markAsReadDelay"_s, 60);
    }

    void init()
    {
        services = std::make_shared<test::FakeMessageDetailServices>();
        defaults = std::make_unique<UserDefaults>(u"test.messageDetailWeb"_s);
        defaults->set(u"general.markAsReadDelay"_s, 60);
        vm = std::make_unique<MessageDetailViewModel>(services, *defaults);
        capture = std::make_unique<ViewCapture>(R"(
            import QtQuick
            import Orvane.MessageDetail
            MessageDetail {}
        )", QSize(900, 700), QVariantMap{{u"viewModel"_s, QVariant::fromValue(vm.get())}});
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        opened.clear();
    }

    void cleanup()
    {
        capture.reset();
        vm.reset();
        // The banner scans of a long body run at idle priority: on a busy
        // machine they take as long as a load.
        QTRY_COMPARE_WITH_TIMEOUT(runningDetachedTasks(), 0, loadDeadline);
    }

    void cleanupTestCase()
    {
        LinkHandler::setOpener({});
        server.stop();
        env.reset();
    }

    // Everything that could reach out stays in, until "Load Images": then the
    // one real image, once, without a cookie, and the page never moves.
    void remoteContentIsBlockedUntilImagesAreAllowed()
    {
        const QString body =
            u"<meta http-equiv=\"refresh\" content=\"0;url=%1\">"
            u"<style>@import url(\"%2\"); @font-face { font-family: F; src: url(\"%3\"); } p { font-family: F; }</style>"
            u"<link rel=\"preconnect\" href=\"%4\"><link rel=\"stylesheet\" href=\"%2\">"
            u"<p>Spring offers for you</p>"
            u"<img src=\"%5\" width=\"40\" height=\"40\"><img src=\"%6\" width=\"40\" height=\"40\">"
            u"<img src=\"%7\" width=\"1\" height=\"1\">"
            u"<a ping=\"%8\" href=\"https://example.com/\">offers</a>"
            u"<script>document.title = 'script ran'</script>"
            u"<iframe src=\"%9\"></iframe>"_s.arg(https(u"/refresh"_s), https(u"/import.css"_s),
                                                 https(u"/font.woff"_s), https(u"/"_s), https(u"/i.png"_s),
                                                 http(u"/h.png"_s), https(u"/track/open?id=7"_s),
                                                 https(u"/ping"_s), https(u"/frame"_s));
        show(u"N1"_s, body);
        QTRY_VERIFY_WITH_TIMEOUT(controller() && controller()->isLoaded(), loadDeadline);
        const QUrl firstDocument = controller()->documentUrl();
        QVERIFY(vm->body()->blockRemoteImages());
        QVERIFY(capture->item(u"messageDetail.remoteImagesBanner"_s)->isVisible());

        vm->body()->loadImagesOnce();
        QTRY_VERIFY(controller()->documentUrl() != firstDocument);
        QTRY_VERIFY_WITH_TIMEOUT(controller()->isLoaded(), loadDeadline);
        QTRY_VERIFY_WITH_TIMEOUT(!captured(server).isEmpty(), loadDeadline);
        QTRY_COMPARE(services->persistedImages, QStringList{u"N1"_s});

        const QList<QJsonObject> seen = captured(server);
        QList<QJsonObject> requests;
        for (const QJsonObject &entry : seen) {
            if (entry.value(u"event"_s).toString() == "request"_L1)
                requests.append(entry);
        }
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().value(u"path"_s).toString(), u"/i.png"_s);
        QCOMPARE(requests.first().value(u"scheme"_s).toString(), u"https"_s);
        QVERIFY(!requests.first().value(u"headers"_s).toObject().contains(u"cookie"_s));
        QCOMPARE(seen.size(), 2); // that image's connection, and nothing else
        QCOMPARE(webView()->property("url").toUrl(), controller()->documentUrl());
        QVERIFY(webView()->property("title").toString() != u"script ran"_s);
        // Every load went past the interceptor: the two documents and the image.
        QVERIFY(HtmlBodyEngine::interceptedRequestCount() >= 3);
    }

    // Images allowed on one message stay with it: the next message's body is
    // built blocked while its own permission is still being read, and a
    // body and its permission arriving in one turn make one document.
    void imagesAllowedForOneMessageStayWithIt()
    {
        const auto requested = [this](const QString &path) {
            for (const QJsonObject &entry : captured(server)) {
                if (entry.value(u"event"_s).toString() == "request"_L1 && entry.value(u"path"_s).toString() == path)
                    return true;
            }
            return false;
        };
        // "Load Images" pressed before the selection's later steps end stays
        // pressed once they end.
        services->holdPictures = true;
        const auto release = qScopeGuard([held = services] { held->holdPictures = false; });
        QSignalSpy selected(vm.get(), &MessageDetailViewModel::selectionLoaded);
        show(u"T1"_s, u"<p>Club news</p><img src=\"%1\" width=\"40\" height=\"40\">"_s.arg(https(u"/t1.png"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(controller() && controller()->isLoaded(), loadDeadline);
        vm->body()->loadImagesOnce();
        services->holdPictures = false;
        QTRY_COMPARE(selected.size(), 1);
        QVERIFY(!vm->body()->blockRemoteImages());
        QTRY_VERIFY_WITH_TIMEOUT(requested(u"/t1.png"_s), loadDeadline);
        QTRY_VERIFY_WITH_TIMEOUT(controller()->isLoaded(), loadDeadline);

        services->holdPictures = true;
        const int documents = controller()->documentCount();
        const QUrl before = controller()->documentUrl();
        selected.clear();
        show(u"U1"_s, u"<p>Other news</p><img src=\"%1\" width=\"40\" height=\"40\">"_s.arg(https(u"/u1.png"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(controller()->documentUrl() != before && controller()->isLoaded(), loadDeadline);
        QVERIFY(controller()->html().contains(u"Other news"_s));
        QCOMPARE(controller()->documentCount(), documents + 1);
        QVERIFY(vm->body()->blockRemoteImages());
        QVERIFY(!requested(u"/u1.png"_s));

        services->holdPictures = false;
        QTRY_COMPARE(selected.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(controller()->isLoaded(), loadDeadline);
        QCOMPARE(controller()->documentCount(), documents + 1);
        QVERIFY(!requested(u"/u1.png"_s));
    }

    // Links open outside as written, checked; nothing navigates the view. A
    // link whose text shows one host and whose target is another asks
    // first, naming both and the real target.
    void linksGoThroughTheLinkPolicy()
    {
        const QStringList links{u"http://example.com/a"_s,       u"https://xn--80ak6aa92e.com/"_s,
                                u"http://127.0.0.1/admin"_s,     u"https://bank.example@evil.example/"_s,
                                u"http://198.51.100.7/verify"_s, u"https://news.shop.example/deal"_s,
                                u"javascript:alert(1)"_s,        u"file:///etc/passwd"_s,
                                u"tel:+15551234"_s,              u"https://example.org/new"_s};
        QStringList texts;
        for (int i = 0; i < links.size(); ++i)
            texts.append(u"link %1"_s.arg(i));
        texts[4] = u"https://www.chase.com/verify"_s;
        texts[5] = u"www.shop.example/deal"_s;
        QString body;
        for (int i = 0; i < links.size(); ++i) {
            body += u"<a style=\"display:block;height:40px;margin:0\" href=\"%1\"%2>%3</a>"_s.arg(
                links[i], i == links.size() - 1 ? u" target=\"_blank\""_s : QString(), texts[i]);
        }
        show(u"L1"_s, u"<div style=\"margin:0\">"_s + body + u"</div>"_s);
        QTRY_VERIFY_WITH_TIMEOUT(controller() && controller()->isLoaded(), loadDeadline);
        const QUrl document = controller()->documentUrl();
        QSignalSpy suspicious(controller(), &HtmlBodyController::suspiciousLink);

        auto click = [&](int index) {
            // The body's padding is 16 px at the top and 24 px at the left.
            const QPointF local(60, 16 + index * 40 + 20);
            const QPoint point = webView()->mapToScene(local).toPoint();
            QTest::mouseMove(&capture->window(), point - QPoint(8, 0));
            QTest::mouseMove(&capture->window(), point);
            // The bar shows the target as the engine has it: a look-alike
            // host as its "xn--" name, never drawn as the name it imitates.
            QTRY_COMPARE(vm->body()->hoveredLinkURL(), QString::fromLatin1(QUrl(links[index]).toEncoded()));
            QTest::mouseClick(&capture->window(), Qt::LeftButton, {}, point);
        };
        click(0);
        QTRY_COMPARE(opened, QList<QUrl>{QUrl(u"http://example.com/a"_s)});
        QCOMPARE(vm->body()->hoveredLinkURL(), u"http://example.com/a"_s);
        for (int i = 1; i <= 4; ++i) {
            click(i);
            if (i == 1)
                QCOMPARE(vm->body()->hoveredLinkURL(), u"https://xn--80ak6aa92e.com/"_s);
            QTRY_COMPARE(suspicious.size(), i);
            QCOMPARE(suspicious.last().at(1).toString(), u"Suspicious link blocked"_s);
            QObject *alert = capture->root()->findChild<QObject *>(u"messageDetail.suspiciousLink"_s);
            QVERIFY(alert);
            QTRY_VERIFY(alert->property("opened").toBool());
            // The user sees the real target: an http link says http.
            QObject *text = alert->findChild<QObject *>(u"messageDetail.suspiciousLink.text"_s);
            QVERIFY(text);
            QCOMPARE(text->property("text").toString(), links[i]);
            QObject *reason = alert->findChild<QObject *>(u"messageDetail.suspiciousLink.reason"_s);
            QVERIFY(reason);
            QCOMPARE(reason->property("text").toString(),
                     i == 4 ? u"The link shows www.chase.com but opens 198.51.100.7."_s : QString());
            QMetaObject::invokeMethod(alert, "reject");
            QTRY_VERIFY(!alert->property("visible").toBool());
        }
        // Text naming the link's own site opens at once.
        click(5);
        QTRY_COMPARE(opened.size(), 2);
        QCOMPARE(opened.last(), QUrl(links[5]));
        for (int i = 6; i <= 8; ++i)
            click(i);
        click(9);
        QTRY_COMPARE(opened.size(), 3);
        QCOMPARE(opened.last(), QUrl(u"https://example.org/new"_s));
        QCOMPARE(suspicious.size(), 4);
        QCOMPARE(webView()->property("url").toUrl(), document);

        // "Open Anyway" opens the link's own target, an http one as http.
        controller()->openAnyway(suspicious.first().at(0).toUrl());
        QCOMPARE(opened.last().host(QUrl::FullyEncoded), u"xn--80ak6aa92e.com"_s);
        QCOMPARE(suspicious.at(1).at(0).toUrl(), QUrl(u"http://127.0.0.1/admin"_s));
        QCOMPARE(suspicious.at(3).at(0).toUrl(), QUrl(u"http://198.51.100.7/verify"_s));
    }

    // Text too small or too faint to see still counts as text to the page:
    // a link showing "https://www.paypal.com" followed by its real host in
    // letters no reader can see asks first, as one showing it plainly does.
    void aLinkHidingPartOfItsTextAsksFirst()
    {
        const QString target = u"https://www.paypal.com.evil.example/signin"_s;
        const QStringList hiding{u"font-size:0"_s, u"color:transparent"_s, u"opacity:0"_s};
        QString body;
        for (const QString &style : hiding) {
            body += u"<a style=\"display:block;height:40px;margin:0\" href=\"%1\">https://www.paypal.com"
                    u"<span style=\"%2\">.evil.example/signin</span></a>"_s.arg(target, style);
        }
        show(u"Z1"_s, u"<div style=\"margin:0\">"_s + body + u"</div>"_s);
        QTRY_VERIFY_WITH_TIMEOUT(controller() && controller()->isLoaded(), loadDeadline);
        QSignalSpy suspicious(controller(), &HtmlBodyController::suspiciousLink);
        for (int i = 0; i < hiding.size(); ++i) {
            const QPoint point = webView()->mapToScene(QPointF(60, 16 + i * 40 + 20)).toPoint();
            QTest::mouseMove(&capture->window(), point - QPoint(8, 0));
            QTest::mouseMove(&capture->window(), point);
            QTRY_COMPARE(vm->body()->hoveredLinkURL(), target);
            QTest::mouseClick(&capture->window(), Qt::LeftButton, {}, point);
            QTRY_COMPARE(suspicious.size(), i + 1);
            QCOMPARE(suspicious.last().at(3).toString(),
                     u"The link shows www.paypal.com but opens www.paypal.com.evil.example."_s);
            QObject *alert = capture->root()->findChild<QObject *>(u"messageDetail.suspiciousLink"_s);
            QVERIFY(alert);
            QTRY_VERIFY(alert->property("opened").toBool());
            QMetaObject::invokeMethod(alert, "reject");
            QTRY_VERIFY(!alert->property("visible").toBool());
        }
        QVERIFY(opened.isEmpty());
    }

    // Words drawn without being the link's text: the address a blocked
    // image shows in its place, or one a style sheet writes before or after
    // the link or a part of it. What the reader sees there is compared with
    // the target as typed text is.
    void aLinkShowingAnAddressItDoesNotHoldAsTextAsksFirst()
    {
        const QString target = u"https://evil.example/signin"_s;
        const QStringList links{
            u"<a class=\"row\" href=\"%1\"><img src=\"https://img.evil.example/b.png\" width=\"400\" "
            u"height=\"30\" alt=\"https://www.paypal.com/signin\"></a>"_s,
            u"<a class=\"row before\" href=\"%1\"></a>"_s,
            u"<a class=\"row\" href=\"%1\">Sign in at <span class=\"after\"></span></a>"_s,
            u"<a class=\"row site\" href=\"%1\" data-site=\"https://www.paypal.com\"></a>"_s,
        };
        QString body = u"<style>.row{display:block;height:40px;margin:0}"
                       u".before::before{content:'https://www.paypal.com/signin'}"
                       u".after::after{content:'https://www.paypal.com'}"
                       u".site::before{content:attr(data-site)}</style><div style=\"margin:0\">"_s;
        for (const QString &link : links)
            body += link.arg(target);
        show(u"P1"_s, body + u"</div>"_s);
        QTRY_VERIFY_WITH_TIMEOUT(controller() && controller()->isLoaded(), loadDeadline);
        QSignalSpy suspicious(controller(), &HtmlBodyController::suspiciousLink);
        for (int i = 0; i < links.size(); ++i) {
            const QPoint point = webView()->mapToScene(QPointF(60, 16 + i * 40 + 20)).toPoint();
            QTest::mouseMove(&capture->window(), point - QPoint(8, 0));
            QTest::mouseMove(&capture->window(), point);
            QTRY_COMPARE(vm->body()->hoveredLinkURL(), target);
            QTest::mouseClick(&capture->window(), Qt::LeftButton, {}, point);
            QTRY_VERIFY(suspicious.size() == i + 1 || !opened.isEmpty());
            QVERIFY2(opened.isEmpty(), qPrintable(QString::number(i)));
            QCOMPARE(suspicious.last().at(3).toString(), u"The link shows www.paypal.com but opens evil.example."_s);
            QObject *alert = capture->root()->findChild<QObject *>(u"messageDetail.suspiciousLink"_s);
            QVERIFY(alert);
            QTRY_VERIFY(alert->property("opened").toBool());
            QMetaObject::invokeMethod(alert, "reject");
            QTRY_VERIFY(!alert->property("visible").toBool());
        }
    }

    // The logo comes from the message's own parts; nothing goes out. A
    // later message naming the same Content-ID, in any case, draws only its
    // own parts: the first message's logo, already shown in this run, stays
    // out of it.
    void inlineImagesComeFromTheMessage_data()
    {
        QTest::addColumn<QString>("otherReference");
        QTest::newRow("its own part") << QString();
        QTest::newRow("another message's part by cid:") << u"cid:logo@shop.example"_s;
        QTest::newRow("another message's part by CID:") << u"CID:logo@shop.example"_s;
        QTest::newRow("another message's part in brackets") << u"cid:%3Clogo@shop.example%3E"_s;
    }
    void inlineImagesComeFromTheMessage()
    {
        QFETCH(QString, otherReference);
        const QColor green(0, 200, 0);
        const QColor blue(0, 0, 220);
        // A sender may give an attachment a Content-ID too: only the
        // pictures are fetched ahead for the page.
        services->attachments.insert(u"C1"_s, {{u"att-1"_s, u"logo.png"_s, u"image/png"_s, 100,
                                                u"<logo@shop.example>"_s, true},
                                               {u"att-pdf"_s, u"terms.pdf"_s, u"application/pdf"_s, 100,
                                                u"<terms@shop.example>"_s, false}});
        services->attachmentData.insert(u"att-1"_s, test::solidPNG(green));
        const qsizetype before = captured(server).size();
        show(u"C1"_s, u"<p>Logo:</p><img src=\"cid:logo@shop.example\" style=\"width:200px;height:200px\">"_s);
        QTRY_VERIFY_WITH_TIMEOUT(controller() && controller()->isLoaded(), loadDeadline);
        QTRY_VERIFY_WITH_TIMEOUT(
            ViewCapture::colourShare(webView(), capture->grab(u"messageDetail-cid"_s), green, 30) > 0.05, 30000);
        QCOMPARE(captured(server).size(), before);
        QCOMPARE(services->fetchedAhead, QList<QStringList>{QStringList{u"att-1"_s}});
        if (otherReference.isEmpty())
            return;

        // The second message's own stamp, drawn after the borrowed logo:
        // once it shows, the logo had its chance.
        services->attachments.insert(u"C2"_s, {{u"att-2"_s, u"stamp.png"_s, u"image/png"_s, 100,
                                                u"<stamp@other.example>"_s, true}});
        services->attachmentData.insert(u"att-2"_s, test::solidPNG(blue));
        show(u"C2"_s, u"<img src=\"%1\" style=\"width:200px;height:200px\">"
                      u"<img src=\"cid:stamp@other.example\" style=\"width:200px;height:200px\">"_s.arg(otherReference));
        QTRY_VERIFY_WITH_TIMEOUT(controller()->isLoaded() && controller()->html().contains(u"stamp@"_s), loadDeadline);
        QTRY_VERIFY_WITH_TIMEOUT(
            ViewCapture::colourShare(webView(), capture->grab(u"messageDetail-cid-other"_s), blue, 30) > 0.05, 30000);
        QCOMPARE(ViewCapture::colourShare(webView(), capture->grab(u"messageDetail-cid-other"_s), green, 30), 0.0);
    }

    // A picture some senders type as plain bytes, named by its Content-ID,
    // is drawn like any other, though only pictures typed as such are
    // fetched ahead for the page.
    void aPictureTypedAsBytesStillDraws()
    {
        const QColor green(0, 200, 0);
        services->attachments.insert(u"C3"_s, {{u"att-3"_s, u"photo"_s, u"application/octet-stream"_s, 100,
                                                u"<photo@example.org>"_s, true}});
        services->attachmentData.insert(u"att-3"_s, test::solidPNG(green));
        show(u"C3"_s, u"<img src=\"cid:photo@example.org\" style=\"width:200px;height:200px\">"_s);
        QTRY_VERIFY_WITH_TIMEOUT(controller() && controller()->isLoaded(), loadDeadline);
        QTRY_VERIFY_WITH_TIMEOUT(
            ViewCapture::colourShare(webView(), capture->grab(u"messageDetail-cid-bytes"_s), green, 30) > 0.05, 30000);
        QVERIFY(services->fetchedAhead.isEmpty());
    }

    // Ten thousand nested tables cost a moment, not the renderer: the body
    // shows its words, and the harmless message after it shows its own body
    // (never the one before under its header, never "could not be shown").
    void aPathologicalBodyStallsNoOtherMessage()
    {
        QString deep = u"<p>Deep start</p>"_s;
        for (int i = 0; i < 10000; ++i)
            deep += u"<table><tr><td>"_s;
        deep += u"<p>deepest words</p>"_s;
        for (int i = 0; i < 10000; ++i)
            deep += u"</td></tr></table>"_s;
        QElapsedTimer clock;
        clock.start();
        show(u"X1"_s, deep);
        QTRY_VERIFY_WITH_TIMEOUT(controller() && controller()->isLoaded(), loadDeadline);

        show(u"X2"_s, u"<div style=\"background:#ffa040;height:300px\">Harmless</div>"_s);
        QTRY_VERIFY(controller()->html().contains(u"Harmless"_s));
        QQuickItem *cover = capture->item(u"messageDetail.bodyCover"_s);
        QVERIFY(cover);
        QVERIFY(controller()->isLoaded() || cover->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(controller()->isLoaded(), loadDeadline);
        QTRY_VERIFY_WITH_TIMEOUT(ViewCapture::colourShare(webView(), capture->grab(u"messageDetail-after-deep"_s),
                                                          QColor(0xff, 0xa0, 0x40), 6) > 0.1,
                                 20000);
        QVERIFY(!cover->isVisible());
        QVERIFY(!capture->item(u"messageDetail.rendererDied"_s)->isVisible());
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    }

    // A long body loads behind the cover with its view hidden, and shows
    // once it has loaded; a short one keeps its view shown all along. The
    // hidden view's renderer loads it at the program's own priority: the
    // engine lowers a hidden page's renderer as it would a background
    // tab's, where it can raise it again, and on a busy machine the long
    // body then took twice as long to load as in a view shown.
    void aLongBodyShowsOnceLoaded()
    {
        QString longBody = u"<div style=\"background:#30c060;height:400px\">Long letter</div>"_s;
        while (longBody.size() < 400 * 1024)
            longBody += u"<p>A paragraph of the long letter, with words enough to fill the line.</p>"_s;
        QSignalSpy selected(vm.get(), &MessageDetailViewModel::selectionLoaded);
        show(u"L1"_s, longBody);
        QTRY_VERIFY(controller() && controller()->html().contains(u"Long letter"_s));
        QTRY_VERIFY(controller()->hiddenWhileLoading());
        QVERIFY(controller()->isLoaded() || !webView()->isVisible());
        // Looked at every few milliseconds while the view is hidden.
        QStringList lowered;
        QTimer look;
        connect(&look, &QTimer::timeout, this, [&] {
            if (webView()->isVisible())
                return;
            for (const QString &process : processesAtAnotherPriority()) {
                if (!lowered.contains(process))
                    lowered.append(process);
            }
        });
        look.start(5);
        QTRY_VERIFY_WITH_TIMEOUT(controller()->isLoaded(), loadDeadline);
        look.stop();
        QVERIFY2(lowered.isEmpty(), qPrintable(lowered.join(u", "_s)));
        QTRY_VERIFY_WITH_TIMEOUT(ViewCapture::colourShare(webView(), capture->grab(u"messageDetail-long"_s),
                                                          QColor(0x30, 0xc0, 0x60), 6) > 0.1,
                                 loadDeadline);
        // The text shows before the banners' scans of the whole body are
        // done: they run at a low priority and, on a busy machine, end well
        // after. The pane is done with the message once their banners are in.
        QTRY_VERIFY_WITH_TIMEOUT(selected.contains(QVariantList{u"L1"_s}), loadDeadline);

        show(u"L2"_s, u"<p>Short letter.</p>"_s);
        QTRY_VERIFY(controller()->html().contains(u"Short letter"_s));
        QTRY_VERIFY(!controller()->hiddenWhileLoading());
        QVERIFY(webView()->isVisible());
    }

    // Shown once it has loaded, the next page shows nothing of the message
    // before it, not even in the first frame drawn: a short one (which
    // shares the view's renderer with the page before), a long one (kept
    // hidden while it loads) and one whose frame takes the renderer long to
    // raster, so that the frame of the page before is what the view has
    // when the page says it has drawn, alike. A page sharing the renderer
    // is answered only once the page before has said it is blank: answered
    // at once, the next page could replace it before its blank frame was
    // made, and the page before stayed on screen.
    void theNextPageShowsNothingOfTheMessageBefore_data()
    {
        QTest::addColumn<bool>("longBody");
        QTest::addColumn<bool>("slowToDraw");
        QTest::newRow("short") << false << false;
        QTest::newRow("long") << true << false;
        QTest::newRow("slow to draw") << false << true;
    }
    void theNextPageShowsNothingOfTheMessageBefore()
    {
        QFETCH(bool, longBody);
        QFETCH(bool, slowToDraw);
        const QColor orange(0xff, 0xa0, 0x40);
        show(u"S1"_s, u"<div style=\"background:#ffa040;height:600px\">Short letter</div>"_s);
        QTRY_VERIFY_WITH_TIMEOUT(controller() && controller()->isLoaded(), loadDeadline);
        QTRY_VERIFY_WITH_TIMEOUT(
            ViewCapture::colourShare(webView(), capture->grab(u"messageDetail-before-next"_s), orange, 6) > 0.1, 30000);

        QImage firstShown;
        QMetaObject::Connection grabber = connect(controller(), &HtmlBodyController::isLoadedChanged, this, [&] {
            if (controller()->isLoaded() && firstShown.isNull())
                firstShown = capture->grab(u"messageDetail-next-first-frame"_s);
        });
        const QUrl before = controller()->pageUrl();
        // Whether the next page was held when the view asked for it, and the
        // view's title once it was answered.
        std::optional<bool> heldWhenAsked;
        std::optional<QString> titleWhenAnswered;
        QMetaObject::Connection asked = connect(controller(), &HtmlBodyController::pageUrlChanged, this, [&] {
            if (!heldWhenAsked)
                heldWhenAsked = HtmlBodyEngine::documentHeld(controller()->pageUrl());
        });
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            if (heldWhenAsked && !titleWhenAnswered && !HtmlBodyEngine::documentHeld(controller()->pageUrl()))
                titleWhenAnswered = webView()->property("title").toString();
        });
        watch.start(0);
        const auto disconnect = qScopeGuard([&] {
            QObject::disconnect(grabber);
            QObject::disconnect(asked);
        });
        QString next = u"<div style=\"background:#30c060;height:400px\">Next letter</div>"_s;
        while (longBody && next.size() < 400 * 1024)
            next += u"<p>A paragraph of the long letter, with words enough to fill the line.</p>"_s;
        // Blurred shadows take the renderer long to raster: its frame of the
        // page is made, then reaches the view only a while later.
        for (int i = 0; slowToDraw && i < 40; ++i)
            next += u"<div style=\"height:20px;margin:4px;box-shadow:0 0 120px 60px #2080f0\">Shade %1</div>"_s.arg(i);
        show(u"N1"_s, next);
        QTRY_VERIFY_WITH_TIMEOUT(!firstShown.isNull(), loadDeadline);
        QVERIFY(webView()->isVisible());
        QCOMPARE(ViewCapture::colourShare(webView(), firstShown, orange, 6), 0.0);
        QVERIFY(heldWhenAsked && titleWhenAnswered);
        // A long page loads hidden, in a renderer of its own: nothing waits.
        QCOMPARE(*heldWhenAsked, !longBody);
        if (!longBody)
            QCOMPARE(*titleWhenAnswered, HtmlBodyDocument::blankedNotice(before));
    }

    // A selection cleared and set again in one turn (as a list does when it
    // moves on from a message it took away) keeps the body's view shown all
    // along, and the next message's page loads in it; a selection left
    // empty hides the message.
    void aSelectionPassingThroughNoneKeepsTheBodyShown()
    {
        show(u"V1"_s, u"<p>First letter</p>"_s);
        QTRY_VERIFY_WITH_TIMEOUT(controller() && controller()->isLoaded(), loadDeadline);
        QQuickItem *card = capture->item(u"messageDetail.card"_s);
        QVERIFY(card);
        QSignalSpy shownOrHidden(webView(), &QQuickItem::visibleChanged);
        vm->setSelectedMessageIDs({});
        show(u"V2"_s, u"<p>Second letter</p>"_s);
        QTRY_VERIFY_WITH_TIMEOUT(controller()->isLoaded() && controller()->html().contains(u"Second letter"_s),
                                 loadDeadline);
        QVERIFY(card->isVisible());
        QCOMPARE(shownOrHidden.count(), 0);

        vm->setSelectedMessageIDs({});
        QTRY_VERIFY(!card->isVisible());
        QVERIFY(!webView()->isVisible());
    }

    // From the moment the next message is selected, no frame shows the body
    // before it, whether the next message is read at once or its read is
    // held (the body area stays blank meanwhile), until the next one's page
    // is the one on screen.
    void theNextSelectionNeverShowsTheBodyBefore_data()
    {
        QTest::addColumn<bool>("heldRead");
        QTest::newRow("read at once") << false;
        QTest::newRow("read held") << true;
    }
    void theNextSelectionNeverShowsTheBodyBefore()
    {
        QFETCH(bool, heldRead);
        const QColor orange(0xff, 0xa0, 0x40);
        const QColor green(0x30, 0xc0, 0x60);
        show(u"P1"_s, u"<div style=\"background:#ffa040;height:600px\">First letter</div>"_s);
        QTRY_VERIFY_WITH_TIMEOUT(controller() && controller()->isLoaded(), loadDeadline);
        QTRY_VERIFY_WITH_TIMEOUT(
            ViewCapture::colourShare(webView(), capture->grab(u"messageDetail-first-selected"_s), orange, 6) > 0.1,
            30000);

        int frames = 0;
        QStringList before;
        // Each look renders a fresh frame of the window as it stands.
        const auto look = [&] {
            const QImage frame = capture->grab(u"messageDetail-next-selected"_s);
            ++frames;
            if (ViewCapture::colourShare(webView(), frame, orange, 6) > 0.01)
                before.append(u"frame %1, header \"%2\", loaded %3"_s.arg(frames).arg(vm->header()->fromName()).arg(
                    controller()->isLoaded()));
            return frame;
        };
        AsyncResult<void> messageRead;
        const int reads = services->messageReads;
        if (heldRead)
            services->messageGate = messageRead;
        show(u"P2"_s, u"<div style=\"background:#30c060;height:600px\">Next letter</div>"_s, u"acc/INBOX"_s,
             u"Second Sender"_s);
        look();
        if (heldRead) {
            QTRY_VERIFY(services->messageReads > reads);
            look();
            // The page before turns blank while the next body is read.
            const QUrl before = controller()->pageUrl();
            QTRY_COMPARE_WITH_TIMEOUT(webView()->property("title").toString(),
                                      HtmlBodyDocument::blankedNotice(before), loadDeadline);
            QCOMPARE(controller()->pageUrl(), before);
            look();
            messageRead.setValue();
            look();
        }
        QTRY_VERIFY_WITH_TIMEOUT(controller()->isLoaded() && ViewCapture::colourShare(webView(), look(), green, 6) > 0.1,
                                 loadDeadline);
        QCOMPARE(vm->header()->fromName(), u"Second Sender"_s);
        QVERIFY2(before.isEmpty(), qPrintable(before.join(u"; "_s)));
    }

    // A click in the body leaves the keyboard there, yet the window's own
    // keys still act (the star key, Undo); the body keeps its selection and
    // Ctrl+C copy.
    void windowKeysActWhileTheBodyHasTheKeyboard()
    {
        capture = std::make_unique<ViewCapture>(R"(
            import QtQuick
            import Orvane.MessageDetail
            Item {
                id: root
                required property var viewModel
                property int starKeys: 0
                property int undoKeys: 0
                MessageDetail { anchors.fill: parent; viewModel: root.viewModel }
                Shortcut { sequence: "Ctrl+Shift+L"; context: Qt.ApplicationShortcut; onActivated: root.starKeys++ }
                Shortcut { sequence: "Ctrl+Z"; context: Qt.ApplicationShortcut; onActivated: root.undoKeys++ }
            }
        )", QSize(900, 700), QVariantMap{{u"viewModel"_s, QVariant::fromValue(vm.get())}});
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        show(u"F1"_s, u"<p style=\"margin:0;font-size:40px\">Quarterly</p>"_s);
        QTRY_VERIFY_WITH_TIMEOUT(controller() && controller()->isLoaded(), loadDeadline);
        capture->window().requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&capture->window()));

        // The body's padding is 16 px at the top and 24 px at the left.
        const QPoint word = webView()->mapToScene(QPointF(60, 16 + 20)).toPoint();
        QTest::mouseClick(&capture->window(), Qt::LeftButton, {}, word);
        QTRY_VERIFY(webView()->hasActiveFocus());
        QTest::keyClick(&capture->window(), Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(capture->root()->property("starKeys").toInt(), 1);
        QTest::keyClick(&capture->window(), Qt::Key_Z, Qt::ControlModifier);
        QTRY_COMPARE(capture->root()->property("undoKeys").toInt(), 1);

        QGuiApplication::clipboard()->clear();
        QTest::mouseDClick(&capture->window(), Qt::LeftButton, {}, word);
        QTest::keyClick(&capture->window(), Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), u"Quarterly"_s);
        QCOMPARE(capture->root()->property("starKeys").toInt(), 1);
    }

    // A renderer that dies takes only its own page down: that message says
    // so, and the next one is drawn by a fresh renderer.
    void aDeadRendererTakesOnlyItsOwnPage()
    {
        show(u"K1"_s, u"<p>First message.</p>"_s);
        QTRY_VERIFY_WITH_TIMEOUT(controller() && controller()->isLoaded(), loadDeadline);
        const qint64 pid = webView()->property("renderProcessPid").toLongLong();
        QVERIFY(pid > 0 && pid != QCoreApplication::applicationPid());
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QQuickItem *died = capture->item(u"messageDetail.rendererDied"_s);
        QTRY_VERIFY_WITH_TIMEOUT(died->isVisible(), 30000);

        show(u"K2"_s, u"<div style=\"background:#40a0ff;height:300px\">Second message.</div>"_s);
        QTRY_VERIFY_WITH_TIMEOUT(controller()->isLoaded() && controller()->html().contains(u"Second"_s), loadDeadline);
        QTRY_VERIFY_WITH_TIMEOUT(ViewCapture::colourShare(webView(), capture->grab(u"messageDetail-after-crash"_s),
                                                          QColor(0x40, 0xa0, 0xff), 6) > 0.1,
                                 30000);
        QVERIFY(!died->isVisible());
    }

    // A long page left just as its response is in, its renderer still
    // starting, may reach the view after the next page was asked for; the
    // engine then drops the next page's navigation. The short message after
    // it shows all the same, whenever the user moves on: on a busy machine
    // some of these rounds lost their page, and the pane stayed covered.
    void thePageAfterOneLeftWhileLoadingShows()
    {
        QString longBody = u"<div style=\"background:#30c060;height:400px\">Long letter</div>"_s;
        while (longBody.size() < 300 * 1024)
            longBody += u"<p>A paragraph of the long letter, with words enough to fill the line.</p>"_s;
        show(u"S0"_s, u"<p>First.</p>"_s);
        QTRY_VERIFY_WITH_TIMEOUT(controller() && controller()->isLoaded(), loadDeadline);
        QStringList lost;
        for (const int wait : {0, 10, 20, 30, 45, 60, 80, 120}) {
            const qint64 requests = HtmlBodyEngine::interceptedRequestCount();
            show(u"L%1"_s.arg(wait), longBody);
            QVERIFY(QTest::qWaitFor([&] { return HtmlBodyEngine::interceptedRequestCount() > requests; }, loadDeadline));
            // The user moves on this long after the long page was fetched.
            if (wait)
                QTest::qWait(wait);
            const QString words = u"Short letter %1"_s.arg(wait);
            show(u"S%1"_s.arg(wait), u"<div style=\"background:#40a0ff;height:300px\">%1</div>"_s.arg(words));
            if (!QTest::qWaitFor([&] { return controller()->isLoaded() && controller()->html().contains(words); },
                                 60000))
                lost.append(words);
        }
        QVERIFY2(lost.isEmpty(), qPrintable(lost.join(u", "_s)));
        QTRY_VERIFY_WITH_TIMEOUT(ViewCapture::colourShare(webView(), capture->grab(u"messageDetail-after-left-page"_s),
                                                          QColor(0x40, 0xa0, 0xff), 6) > 0.1,
                                 30000);
    }

    // Which load asks for the body again: a page since replaced that ends
    // its load before the current one has; never one that failed, nor one
    // after the current page has loaded.
    void aPageSinceReplacedThatLoadsAsksForTheBodyAgain()
    {
        HtmlBodyController body;
        const auto show = [&body](const QString &html) { return showIn(body, html); };
        QVERIFY(show(u"<p>One</p>"_s));
        const QUrl one = body.documentUrl();
        QVERIFY(show(u"<p>Two</p>"_s));
        const QUrl two = body.documentUrl();
        QVERIFY(!body.loadFinished(one, true));
        QVERIFY(QTest::qWaitFor([&] { return body.documentUrl() != two; }));
        QCOMPARE(body.pageUrl(), body.documentUrl());
        QVERIFY(body.html().contains(u"Two"_s));
        QVERIFY(body.loadFinished(body.documentUrl(), true));
        body.pageTitleChanged(HtmlBodyDocument::drawnNotice(body.documentUrl()));
        QVERIFY(body.isLoaded());

        const QUrl shown = body.documentUrl();
        QVERIFY(!body.loadFinished(two, true));
        QVERIFY(!body.loadFinished(one, false));
        QCoreApplication::processEvents();
        QCOMPARE(body.documentUrl(), shown);
        QVERIFY(body.isLoaded());
    }

    // Opening the next message in a view costs no new renderer: the view
    // keeps its process from one message to the next.
    void theNextMessageReusesTheViewsRenderer()
    {
        show(u"R1"_s, u"<p>First message.</p>"_s);
        QTRY_VERIFY_WITH_TIMEOUT(controller() && controller()->isLoaded(), loadDeadline);
        const qint64 pid = webView()->property("renderProcessPid").toLongLong();
        QVERIFY(pid > 0);

        show(u"R2"_s, u"<div style=\"background:#40a0ff;height:300px\">Second message.</div>"_s);
        QTRY_VERIFY_WITH_TIMEOUT(controller()->isLoaded() && controller()->html().contains(u"Second"_s), loadDeadline);
        QTRY_VERIFY_WITH_TIMEOUT(ViewCapture::colourShare(webView(), capture->grab(u"messageDetail-next-message"_s),
                                                          QColor(0x40, 0xa0, 0xff), 6) > 0.1,
                                 30000);
        QCOMPARE(webView()->property("renderProcessPid").toLongLong(), pid);
    }

    // The renderer goes by the document's origin. A view keeps its origin
    // from a loaded page to the next; it leaves a page still loading (which
    // may be what keeps its renderer busy) under its old one, and loads a
    // long page (kept hidden while it loads) under a fresh one, whose
    // renderer has no last frame of the message before to show.
    void whenAViewTakesAFreshRenderer()
    {
        HtmlBodyController body;
        const auto origin = [&body] { return body.documentUrl().adjusted(QUrl::RemovePath); };
        QUrl before;
        const auto show = [&](const QString &html) {
            before = body.documentUrl();
            body.setHtml(html);
        };
        show(u"<p>One</p>"_s);
        QTRY_VERIFY(body.documentUrl() != before);
        const QUrl first = origin();
        body.loadFinished(body.documentUrl(), true);

        show(u"<p>Two</p>"_s);
        QTRY_VERIFY(body.documentUrl() != before);
        QCOMPARE(origin(), first);

        show(u"<p>Three</p>"_s);
        QTRY_VERIFY(body.documentUrl() != before);
        const QUrl third = origin();
        QVERIFY(third != first);
        body.loadFinished(body.documentUrl(), true);

        show(u"<p>Long</p>"_s + QString(300 * 1024, u'x'));
        QTRY_VERIFY(body.documentUrl() != before);
        QVERIFY(body.hiddenWhileLoading());
        QVERIFY(origin() != third);
    }

    // A load finished is not yet a page drawn: the renderer may still show
    // its last frame of the page before. The body counts as shown once the
    // current document has both loaded and said it has drawn, in either
    // order (the page's own load script may say so before the load reaches
    // the view); a page's own title or the notice of a document since
    // replaced never count.
    void theBodyShowsOnceItsOwnPageHasDrawn()
    {
        HtmlBodyController body;
        const auto show = [&body](const QString &html) { return showIn(body, html); };
        QVERIFY(show(u"<p>One</p>"_s));
        const QString first = HtmlBodyDocument::drawnNotice(body.documentUrl());
        QVERIFY(body.loadFinished(body.documentUrl(), true));
        QVERIFY(body.documentLoaded());
        QVERIFY(!body.isLoaded());
        body.pageTitleChanged(u"One"_s);
        QVERIFY(!body.isLoaded());
        body.pageTitleChanged(first);
        QVERIFY(body.isLoaded());

        const QUrl before = body.documentUrl();
        QVERIFY(show(u"<p>Two</p>"_s));
        const QString second = HtmlBodyDocument::drawnNotice(body.documentUrl());
        QVERIFY(second != first);
        body.pageTitleChanged(first);
        QVERIFY(!body.loadFinished(before, true));
        QVERIFY(!body.isLoaded());
        body.pageTitleChanged(second);
        QVERIFY(!body.isLoaded());
        QVERIFY(body.loadFinished(body.documentUrl(), true));
        QVERIFY(body.isLoaded());
    }

    // The page on screen turns blank from the moment the pane awaits the
    // next body; the next page is asked for as soon as it is built, and
    // answered once the page before has said it is blank, at once when it
    // said so before the body came. After a blank page, the same body again
    // is a page of its own.
    void theNextPageIsAnsweredOnceThePageBeforeIsBlank()
    {
        HtmlBodyController body;
        body.setViewShown(true);
        QSignalSpy blanking(&body, &HtmlBodyController::blankingRequested);
        const auto shown = [&] {
            body.loadFinished(body.documentUrl(), true);
            body.pageTitleChanged(HtmlBodyDocument::drawnNotice(body.documentUrl()));
            return body.isLoaded();
        };
        const auto next = [&](const QString &html) {
            const QUrl before = body.documentUrl();
            body.setAwaitingBody(true);
            body.setHtml(html);
            body.setAwaitingBody(false);
            return body.documentUrl() != before && body.pageUrl() == body.documentUrl();
        };
        body.setHtml(u"<p>One</p>"_s);
        QTRY_VERIFY(!body.documentUrl().isEmpty());
        QVERIFY(!HtmlBodyEngine::documentHeld(body.pageUrl()));
        QVERIFY(shown());
        QCOMPARE(blanking.count(), 0);

        const QUrl first = body.documentUrl();
        body.setAwaitingBody(true);
        QCOMPARE(blanking.count(), 1);
        body.setHtml(u"<p>Two</p>"_s);
        body.setAwaitingBody(false);
        QVERIFY(body.documentUrl() != first);
        QCOMPARE(body.pageUrl(), body.documentUrl());
        QVERIFY(HtmlBodyEngine::documentHeld(body.pageUrl()));
        body.pageTitleChanged(HtmlBodyDocument::blankedNotice(first));
        QVERIFY(!HtmlBodyEngine::documentHeld(body.pageUrl()));
        QCOMPARE(blanking.count(), 1);
        QVERIFY(shown());

        // Blank before the next body came.
        const QUrl second = body.documentUrl();
        body.setAwaitingBody(true);
        body.pageTitleChanged(HtmlBodyDocument::blankedNotice(second));
        body.setHtml(u"<p>Three</p>"_s);
        body.setAwaitingBody(false);
        QVERIFY(body.documentUrl() != second);
        QVERIFY(!HtmlBodyEngine::documentHeld(body.pageUrl()));
        QCOMPARE(blanking.count(), 2);
        QVERIFY(shown());

        // The same body again.
        const int documents = body.documentCount();
        QVERIFY(next(u"<p>Three</p>"_s));
        QCOMPARE(body.documentCount(), documents + 1);
        QVERIFY(HtmlBodyEngine::documentHeld(body.pageUrl()));
        QVERIFY(!body.isLoaded());
    }

    // The next message's page is asked of the view before its header is
    // shown: the header's bindings and layout run while the engine starts
    // the load, not ahead of it.
    void theNextPageIsAskedForBeforeTheHeaderShowsItsMessage()
    {
        show(u"H1"_s, u"<p>First letter</p>"_s);
        QTRY_VERIFY_WITH_TIMEOUT(controller() && controller()->isLoaded(), loadDeadline);
        const QUrl before = controller()->pageUrl();
        std::optional<QUrl> askedWhenHeaderChanged;
        std::optional<QUrl> viewWhenHeaderChanged;
        QMetaObject::Connection header = connect(vm.get(), &MessageDetailViewModel::messageChanged, this, [&] {
            if (askedWhenHeaderChanged || vm->header()->fromName() != u"Second Sender"_s)
                return;
            askedWhenHeaderChanged = controller()->pageUrl();
            viewWhenHeaderChanged = webView()->property("url").toUrl();
        });
        const auto disconnect = qScopeGuard([&] { QObject::disconnect(header); });
        show(u"H2"_s, u"<p>Second letter</p>"_s, u"acc/INBOX"_s, u"Second Sender"_s);
        QTRY_VERIFY(askedWhenHeaderChanged.has_value());
        QVERIFY(*askedWhenHeaderChanged != before);
        QCOMPARE(*askedWhenHeaderChanged, controller()->documentUrl());
        QCOMPARE(*viewWhenHeaderChanged, *askedWhenHeaderChanged);
        QTRY_VERIFY_WITH_TIMEOUT(controller()->isLoaded(), loadDeadline);
    }

    // A page of the body's engine says on its own that it has drawn, once
    // its load is done: a view of that engine that runs no script of its
    // own still hears the notice for the page's own address. Asked to turn
    // blank, as a page being left is, it says so from the animation frame
    // that makes it blank, not a task later: the next page's answer, which
    // that notice lets go, reaches the renderer only once that frame's task
    // is done. A callback asked for in the same frame sees the notice
    // already (and tells what it saw a frame later, after anything that
    // frame posted).
    void aBodyPageTellsWhenItHasDrawnAndWhenItIsBlank()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import QtWebEngine
            Window {
                width: 400; height: 300; visible: true
                property alias view: web
                property var titles: []
                function run(script) { web.runJavaScript(script, WebEngineScript.ApplicationWorld) }
                WebEngineView {
                    id: web
                    anchors.fill: parent
                    settings.javascriptEnabled: false
                    onTitleChanged: titles.push(title)
                }
            }
        )",
                          QUrl());
        std::unique_ptr<QObject> window(component.create());
        QVERIFY2(window, qPrintable(component.errorString()));
        auto *view = window->property("view").value<QObject *>();
        view->setProperty("profile", QVariant::fromValue(HtmlBodyEngine::profile()));
        HtmlBodyInputs inputs;
        inputs.html = u"<title>Its own title</title><p>Drawn</p>"_s;
        const QUrl url =
            HtmlBodyEngine::addDocument({HtmlBodyDocument::build(inputs).toUtf8()}, HtmlBodyEngine::newViewOrigin());
        auto removeDocument = qScopeGuard([&] { HtmlBodyEngine::removeDocument(url); });
        view->setProperty("url", url);
        const auto heard = [&] {
            return window->property("titles").toStringList().contains(HtmlBodyDocument::drawnNotice(url));
        };
        QTRY_VERIFY_WITH_TIMEOUT(heard(), loadDeadline);
        // The page's own title comes back.
        QTRY_COMPARE(view->property("title").toString(), u"Its own title"_s);

        const QString sameFrame = uR"JS(
requestAnimationFrame(function () {
  var seen = document.title;
  requestAnimationFrame(function () { document.title = 'seen:' + seen; });
});)JS"_s;
        QVERIFY(QMetaObject::invokeMethod(window.get(), "run",
                                          Q_ARG(QVariant, HtmlBodyDocument::blankingScript() + sameFrame)));
        const auto seen = [&] {
            for (const QString &title : window->property("titles").toStringList()) {
                if (title.startsWith(u"seen:"_s))
                    return title;
            }
            return QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!seen().isEmpty(), loadDeadline);
        QCOMPARE(seen(), u"seen:"_s + HtmlBodyDocument::blankedNotice(url));
    }

    // Two messages shown at once, in two views, each with its own renderer.
    // The second's page names the first's logo by the first document's own
    // part address, by its Content-ID, and the first's document as an image
    // and as a frame: it draws none of it, only its own stamp, while the
    // first still draws its logo.
    void aPageReachesNoOtherMessagesParts()
    {
        const QColor green(0, 200, 0);
        const QColor blue(0, 0, 220);
        MessageDetailViewModel secondModel(services, *defaults);
        capture = std::make_unique<ViewCapture>(R"(
            import QtQuick
            import Orvane.MessageDetail
            Item {
                id: root
                required property var viewModel
                required property var secondViewModel
                MessageDetail { width: 450; height: 700; viewModel: root.viewModel }
                MessageDetail { x: 450; width: 450; height: 700; viewModel: root.secondViewModel }
            }
        )", QSize(900, 700), QVariantMap{{u"viewModel"_s, QVariant::fromValue(vm.get())},
                                        {u"secondViewModel"_s, QVariant::fromValue(&secondModel)}});
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        services->attachments.insert(u"P1"_s, {{u"att-1"_s, u"logo.png"_s, u"image/png"_s, 100,
                                                u"<logo@first.example>"_s, true}});
        services->attachmentData.insert(u"att-1"_s, test::solidPNG(green));
        show(u"P1"_s, u"<img src=\"cid:logo@first.example\" style=\"width:200px;height:200px\">"_s);
        const auto controllers = [this] {
            QList<HtmlBodyController *> found;
            for (QQuickItem *body : capture->items(u"messageDetail.htmlBody"_s))
                found.append(body->property("controller").value<HtmlBodyController *>());
            return found;
        };
        QTRY_VERIFY_WITH_TIMEOUT(controllers().size() == 1 && controllers().first()->isLoaded(), loadDeadline);
        HtmlBodyController *first = controllers().first();
        const QUrl firstDocument = first->documentUrl();
        const QString firstToken = firstDocument.path().mid(1);
        QVERIFY(!firstToken.isEmpty());

        services->attachments.insert(u"P2"_s, {{u"att-2"_s, u"stamp.png"_s, u"image/png"_s, 100,
                                                u"<stamp@second.example>"_s, true}});
        services->attachmentData.insert(u"att-2"_s, test::solidPNG(blue));
        Message second;
        second.id = u"P2"_s;
        second.accountID = u"acc"_s;
        second.fromAddress = u"other@second.example"_s;
        second.subject = u"Another letter"_s;
        second.labels = {u"INBOX"_s};
        second.bodyHTML = u"<img src=\"cid:%1/logo@first.example\" style=\"width:200px;height:200px\">"
                          u"<img src=\"cid:%1/%3Clogo@first.example%3E\" style=\"width:200px;height:200px\">"
                          u"<img src=\"cid:logo@first.example\" style=\"width:200px;height:200px\">"
                          u"<img src=\"%2\" style=\"width:200px;height:200px\">"
                          u"<iframe src=\"%2\" style=\"width:200px;height:200px\"></iframe>"
                          u"<img src=\"cid:stamp@second.example\" style=\"width:200px;height:200px\">"_s.arg(
                              firstToken, firstDocument.toString());
        services->messages.insert(second.id, second);
        secondModel.setSelectedFolderPath(u"acc/INBOX"_s);
        secondModel.setSelectedMessageIDs({second.id});
        QTRY_VERIFY_WITH_TIMEOUT(controllers().size() == 2 && controllers().at(1)->isLoaded(), loadDeadline);
        const QList<QQuickItem *> views = capture->items(u"messageDetail.webView"_s);
        QCOMPARE(views.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(
            ViewCapture::colourShare(views.at(1), capture->grab(u"messageDetail-other-page"_s), blue, 30) > 0.02, 30000);
        const QImage frame = capture->grab(u"messageDetail-other-page"_s);
        QCOMPARE(ViewCapture::colourShare(views.at(1), frame, green, 30), 0.0);
        QVERIFY(ViewCapture::colourShare(views.at(0), frame, green, 30) > 0.05);
        QCOMPARE(first->documentUrl(), firstDocument);
        const qint64 firstPid = views.at(0)->property("renderProcessPid").toLongLong();
        const qint64 secondPid = views.at(1)->property("renderProcessPid").toLongLong();
        QVERIFY(firstPid > 0 && secondPid > 0);
        QVERIFY(firstPid != secondPid);
    }

    // A remote image that one message of a view was allowed to load stays
    // out of the next message there, which blocks remote images: the
    // renderer the two share still has it, and the next page must not draw it.
    void aRemoteImageStaysWithItsMessage()
    {
        const QColor red(255, 0, 0);
        const QString image = u"<img src=\"%1\" style=\"width:200px;height:200px\">"_s.arg(https(u"/i.png"_s));
        show(u"V1"_s, u"<p>Pictures</p>"_s + image);
        QTRY_VERIFY_WITH_TIMEOUT(controller() && controller()->isLoaded(), loadDeadline);
        vm->body()->loadImagesOnce();
        QTRY_VERIFY_WITH_TIMEOUT(!vm->body()->blockRemoteImages() && controller()->isLoaded(), loadDeadline);
        QTRY_VERIFY_WITH_TIMEOUT(
            ViewCapture::colourShare(webView(), capture->grab(u"messageDetail-remote-allowed"_s), red, 30) > 0.05,
            loadDeadline);

        show(u"V2"_s, u"<div style=\"background:#40a0ff;height:100px\">Blocked</div>"_s + image);
        QTRY_VERIFY_WITH_TIMEOUT(controller()->isLoaded() && controller()->html().contains(u"Blocked"_s), loadDeadline);
        QVERIFY(vm->body()->blockRemoteImages());
        QTRY_VERIFY_WITH_TIMEOUT(ViewCapture::colourShare(webView(), capture->grab(u"messageDetail-remote-blocked"_s),
                                                          QColor(0x40, 0xa0, 0xff), 6) > 0.02,
                                 30000);
        QCOMPARE(ViewCapture::colourShare(webView(), capture->grab(u"messageDetail-remote-blocked"_s), red, 30), 0.0);
    }

    // The engine's console lines name the body's URLs, a tracking link
    // among them, and quote data: pages: with debug logging off none of them
    // reaches the log, under its own category or any other.
    void consoleLinesStayOutOfTheLog()
    {
        logging::setDebugLoggingEnabled(false);
        WebConsoleLogCapture log;
        show(u"J1"_s, u"<p>Hello</p><img src=\"%1\" width=\"1\" height=\"1\">"
                      u"<iframe src=\"data:text/html,<p>console-secret-page</p>\"></iframe>"_s.arg(
                          https(u"/track/open?id=console-7"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(controller() && controller()->isLoaded(), loadDeadline);
        const auto engineLines = [&log] {
            return log.lines().filter(QRegularExpression(u"^js: "_s));
        };
        QTRY_VERIFY_WITH_TIMEOUT(controller()->consoleMessageCount() > 0 || !engineLines().isEmpty(), 30000);
        QCOMPARE(engineLines(), QStringList());
        for (const QString &line : log.lines()) {
            QVERIFY2(!line.contains(u"console-7"_s), qPrintable(line));
            QVERIFY2(!line.contains(u"console-secret-page"_s), qPrintable(line));
        }
    }

    // Asked for a PDF while the page still loads: one save dialog after the
    // load, and the file holds the body's text.
    void savePdfRequestedWhileLoadingRunsOnceAfterLoad()
    {
        int dialogs = 0;
        const QString target = env->root() + u"/saved.pdf"_s;
        HtmlBodyController::setSavePathChooser([&](QString suggested) -> orvane::Task<QString> {
            ++dialogs;
            [&] { QCOMPARE(suggested, u"message.pdf"_s); }();
            co_return target;
        });
        show(u"P1"_s, u"<h1>Quarterly report</h1><p>Revenue grew by eleven percent.</p>"_s);
        QTRY_VERIFY(controller() && !controller()->documentUrl().isEmpty());
        QVERIFY(!controller()->isLoaded());
        NotificationCenter::defaultCenter().post(orvSavePDFRequested);
        NotificationCenter::defaultCenter().post(orvSavePDFRequested);
        QSignalSpy saved(controller(), &HtmlBodyController::pdfSaved);
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, loadDeadline);
        QCOMPARE(dialogs, 1);
        HtmlBodyController::setSavePathChooser({});
        QByteArray text;
        QCOMPARE(run(u"pdftotext"_s, {target, u"-"_s}, &text), 0);
        QVERIFY2(text.contains("Revenue grew by eleven percent."), text.constData());
    }

    // The print dialog shows while the program's own loop runs, never a
    // loop of its own inside the view's callback; a second request made
    // while it is open waits for it, and gets its own dialog after.
    void printDialogRunsInTheProgramsOwnLoop()
    {
        HtmlBodyController::setPrintRunner({});
        show(u"P2"_s, u"<p>Print me.</p>"_s);
        QTRY_VERIFY_WITH_TIMEOUT(controller() && controller()->isLoaded(), loadDeadline);
        const int ownLevel = QThread::currentThread()->loopLevel();
        QList<int> levelsWhenShown;
        bool secondAsked = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *dialog = qobject_cast<QPrintDialog *>(widget);
                if (!dialog || !dialog->isVisible())
                    continue;
                levelsWhenShown.append(QThread::currentThread()->loopLevel());
                if (!secondAsked) {
                    secondAsked = true;
                    NotificationCenter::defaultCenter().post(orvPrintRequested);
                }
                dialog->reject();
            }
        });
        watch.start(20);
        NotificationCenter::defaultCenter().post(orvPrintRequested);
        QTRY_COMPARE_WITH_TIMEOUT(levelsWhenShown.size(), 2, loadDeadline);
        QCOMPARE(levelsWhenShown, (QList<int>{ownLevel, ownLevel}));
    }

    // What a person sees: a newsletter with the remote-image banner above a
    // body that is drawn.
    void newsletterScreenshot()
    {
        show(u"S1"_s,
             u"<table width=\"100%\" bgcolor=\"#f0f4ff\"><tr><td><h1 style=\"color:#0a3d91\">Spring Sale</h1>"
             u"<p>Everything in the garden shop is 20% off this week.</p><img src=\"%1\" width=\"300\" height=\"120\">"
             u"<p><a href=\"https://shop.example/offers\">See the offers</a></p></td></tr></table>"_s.arg(
                 https(u"/banner.png"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(controller() && controller()->isLoaded(), loadDeadline);
        QTRY_VERIFY_WITH_TIMEOUT(ViewCapture::colourShare(webView(), capture->grab(u"messageDetail-newsletter"_s),
                                                          QColor(0xf0, 0xf4, 0xff), 6) > 0.05,
                                 30000);
        const QImage frame = capture->grab(u"messageDetail-newsletter"_s);
        QString why;
        QVERIFY2(ViewCapture::isShown(webView(), frame, &why), qPrintable(why));
        QVERIFY2(ViewCapture::isShown(capture->item(u"messageDetail.remoteImagesBanner"_s), frame, &why),
                 qPrintable(why));
        QVERIFY2(ViewCapture::isShown(capture->item(u"messageDetail.loadImages"_s), frame, &why), qPrintable(why));
    }

    // A link far wider than the pane, as tracking addresses in plain-text
    // mail are, or a preformatted line of a log pasted into a message, goes
    // on over as many lines as it needs: the pane does not scroll sideways,
    // so on one line its end would be cut off unseen. Its marked background
    // covers those lines; cut off, one line of it.
    void textWiderThanThePaneGoesOnOverMoreLines_data()
    {
        const QString address = u"https://shop.example/track/"_s + QString(u"a1b2c3d4"_s).repeated(160);
        QTest::addColumn<QString>("body");
        QTest::newRow("a link") << u"<p>Follow your parcel:</p><p><a href=\"%1\">"
                                   u"<span style=\"background:#d01010\">%1</span></a></p>"
                                   u"<p>Thanks for shopping with us.</p>"_s.arg(address);
        QTest::newRow("a preformatted line")
            << u"<p>The build log:</p><pre><span style=\"background:#d01010\">%1</span></pre>"
               u"<p>It failed at the last step.</p>"_s.arg(QString(u"step done; "_s).repeated(120));
    }
    void textWiderThanThePaneGoesOnOverMoreLines()
    {
        QFETCH(QString, body);
        show(u"W%1"_s.arg(QTest::currentDataTag()), body);
        QTRY_VERIFY_WITH_TIMEOUT(controller() && controller()->isLoaded(), loadDeadline);
        QTRY_VERIFY_WITH_TIMEOUT(ViewCapture::colourShare(webView(), capture->grab(u"messageDetail-wideText"_s),
                                                          QColor(0xd0, 0x10, 0x10), 6) > 0.2,
                                 30000);
    }

    // A dark desktop palette turns the pane dark: the body's background is
    // the palette's window colour and its text the palette's light text,
    // although the engine's own colour scheme is light; the light-designed
    // message's white table and dark grey words are taken along.
    void darkPaletteDarkensTheBody()
    {
        const QPalette original = QGuiApplication::palette();
        QPalette dark = original;
        dark.setColor(QPalette::Window, QColor(0x2a, 0x2d, 0x35));
        dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
        dark.setColor(QPalette::Base, QColor(0x18, 0x18, 0x1a));
        dark.setColor(QPalette::Text, QColor(0xf0, 0xf0, 0xf0));
        QGuiApplication::setPalette(dark);
        auto restore = qScopeGuard([&] { QGuiApplication::setPalette(original); });
        QVERIFY(capture->root()->property("darkMode").toBool());

        show(u"D1"_s, u"<p style=\"font-size:40px;font-weight:bold\">Plain words in the theme's colours</p>"
                      u"<table width=\"100%\" bgcolor=\"#ffffff\"><tr><td style=\"height:200px\">"
                      u"<p style=\"color:#222222;font-size:40px;font-weight:bold\">Dark grey words on white</p>"
                      u"</td></tr></table>"_s);
        QTRY_VERIFY_WITH_TIMEOUT(controller() && controller()->isLoaded(), loadDeadline);
        QCOMPARE(controller()->darkBackground(), u"#2a2d35"_s);
        QCOMPARE(controller()->darkText(), u"#f0f0f0"_s);
        // The body's own background, and the table recoloured by the script.
        QTRY_VERIFY_WITH_TIMEOUT(ViewCapture::colourShare(webView(), capture->grab(u"messageDetail-dark"_s),
                                                          QColor(0x2a, 0x2d, 0x35), 3) > 0.3,
                                 30000);
        QTRY_VERIFY_WITH_TIMEOUT(ViewCapture::colourShare(webView(), capture->grab(u"messageDetail-dark"_s),
                                                          QColor(30, 30, 30), 3) > 0.15,
                                 30000);
        const QImage frame = capture->grab(u"messageDetail-dark"_s);
        // Text drawn light in the palette's text colour; nothing white is left.
        QVERIFY(ViewCapture::colourShare(webView(), frame, QColor(0xf0, 0xf0, 0xf0), 12) > 0.005);
        QVERIFY(ViewCapture::colourShare(webView(), frame, Qt::white, 3) < 0.01);
        // The header around the body keeps its own colours: the subject is
        // dark on the light card, not the palette's light text.
        QVERIFY(ViewCapture::colourShare(capture->item(u"messageDetail.subject"_s), frame, QColor(0x1d, 0x1d, 0x1f),
                                         40)
                > 0.02);

        // Back to the light palette: the body is light again.
        restore.dismiss();
        QGuiApplication::setPalette(original);
        QTRY_VERIFY(!capture->root()->property("darkMode").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(controller()->isLoaded() && !controller()->darkMode(), loadDeadline);
        QTRY_VERIFY_WITH_TIMEOUT(ViewCapture::colourShare(webView(), capture->grab(u"messageDetail-light"_s),
                                                          Qt::white, 3) > 0.3,
                                 30000);
    }
};

ORVANE_TEST_CLASS(MessageDetailWebTests)
#include "MessageDetailWebTests.moc"

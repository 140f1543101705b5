#include "OrvaneUI/MessageDetail/HtmlBodyController.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneUI/MessageDetail/HtmlBodyEngine.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QPdfDocument>
#include <QPrintDialog>
#include <QPrinter>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

ORVANE_LOG_CATEGORY(lcHtmlBodyView, "MessageDetailHTMLBodyView")

// Shows `dialog` without a loop of its own and answers its result once the
// user closed it.
orvane::Task<int> resultOf(QDialog &dialog)
{
    AsyncResult<int> result;
    QObject::connect(&dialog, &QDialog::finished, &dialog, [result](int answer) { result.setValue(answer); });
    dialog.open();
    co_return co_await result;
}

orvane::Task<QString> chooseSavePath(QString suggestedName)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        qCCritical(lcHtmlBodyView, "No save dialog without a widgets application");
        co_return QString();
    }
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QFileDialog dialog(nullptr, QObject::tr("Save as PDF"), folder, u"PDF (*.pdf)"_s);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.selectFile(suggestedName);
    if (co_await resultOf(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        co_return QString();
    co_return dialog.selectedFiles().first();
}

// The page arrives as a PDF; the print dialog's printer gets its pages with
// 36-point margins on every side. The pages are drawn on the pool (a QPrinter
// may be painted on from any thread).
orvane::Task<> printWithDialog(QString pdfPath)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        qCCritical(lcHtmlBodyView, "No print dialog without a widgets application");
        co_return;
    }
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setPageMargins(QMarginsF(36, 36, 36, 36), QPageLayout::Point);
    {
        QPrintDialog dialog(printer.get());
        if (co_await resultOf(dialog) != QDialog::Accepted)
            co_return;
    }
    const bool read = co_await runOnPool([printer, pdfPath] {
        QPdfDocument document;
        if (document.load(pdfPath) != QPdfDocument::Error::None)
            return false;
        QPainter painter(printer.get());
        const QRect area = printer->pageLayout().paintRectPixels(printer->resolution());
        for (int page = 0; page < document.pageCount(); ++page) {
            if (page > 0)
                printer->newPage();
            const QSizeF points = document.pagePointSize(page);
            const QSize size = points.scaled(area.size(), Qt::KeepAspectRatio).toSize();
            painter.drawImage(QPoint(0, 0), document.render(page, size));
        }
        return true;
    });
    if (!read) {
        qCCritical(lcHtmlBodyView, "Unhandled error in MessageDetailHTMLBodyView: %s", "the page could not be read");
        QApplication::beep();
    }
}

HtmlBodyController::SavePathChooser &savePathChooser()
{
    static HtmlBodyController::SavePathChooser chooser = chooseSavePath;
    return chooser;
}

HtmlBodyController::PrintRunner &printRunner()
{
    static HtmlBodyController::PrintRunner runner = printWithDialog;
    return runner;
}

void revealInFileManager(const QString &path)
{
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.FileManager1"_s, u"/org/freedesktop/FileManager1"_s,
                                                       u"org.freedesktop.FileManager1"_s, u"ShowItems"_s);
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    QDBusConnection::sessionBus().asyncCall(call);
}

// What the cid: requests of one document share: the message's parts by
// Content-ID, read once, and its account. A page may show hundreds of them,
// asked for at once; the first request also has its pictures fetched ahead
// over one connection, so a message of many pictures costs the server one
// login rather than one each.
struct InlinePartsOfMessage {
    bool started = false;
    bool ready = false;
    QHash<QString, MessageDetailServices::StoredAttachment> byContentID;
    std::optional<Account> account;
    QList<AsyncResult<void>> waiting;
};

orvane::Task<> readInlineParts(std::shared_ptr<MessageDetailServices> services, QString messageID, QString accountID,
                               std::shared_ptr<InlinePartsOfMessage> shared)
{
    try {
        const auto parts = co_await services->fetchAttachments(messageID);
        QStringList named;
        for (const auto &part : parts) {
            QString stored = part.contentID.value_or(QString());
            if (stored.startsWith(u'<') && stored.endsWith(u'>'))
                stored = stored.mid(1, stored.size() - 2);
            // The first part of a Content-ID is the one shown.
            if (stored.isEmpty() || shared->byContentID.contains(stored))
                continue;
            shared->byContentID.insert(stored, part);
            // Pictures only: a sender may give every attachment a Content-ID,
            // and a document or film nobody opened is not fetched for a page.
            if (part.mimeType.startsWith(u"image/"_s, Qt::CaseInsensitive))
                named.append(part.id);
        }
        // Every part a page may name is fetched through the account, a
        // picture typed as plain bytes too.
        if (!shared->byContentID.isEmpty())
            shared->account = co_await services->fetchAccount(accountID);
        if (shared->account && !named.isEmpty())
            co_await services->fetchAttachmentsIntoCache(messageID, named, *shared->account);
    } catch (const std::exception &error) {
        qCWarning(lcHtmlBodyView, "The message's inline parts could not be read: %s", error.what());
    }
    shared->ready = true;
    for (const AsyncResult<void> &request : std::exchange(shared->waiting, {}))
        request.setValue();
}

HtmlBodyEngine::InlinePartResolver inlinePartsOf(MessageDetailViewModel *source)
{
    if (!source || source->messageID().isEmpty())
        return {};
    return [services = source->sharedServices(), messageID = source->messageID(), accountID = source->accountID(),
            shared = std::make_shared<InlinePartsOfMessage>()](
               QString contentID) -> orvane::Task<std::optional<HtmlBodyEngine::InlinePart>> {
        if (!shared->ready) {
            AsyncResult<void> read;
            shared->waiting.append(read);
            if (!std::exchange(shared->started, true))
                detach(readInlineParts(services, messageID, accountID, shared), u"HtmlBodyController.inlineParts"_s);
            co_await read;
        }
        const auto found = shared->byContentID.constFind(contentID);
        if (found == shared->byContentID.constEnd() || !shared->account)
            co_return std::nullopt;
        QByteArray data = co_await services->fetchAttachmentData(messageID, found->id, *shared->account);
        co_return HtmlBodyEngine::InlinePart{found->mimeType.toUtf8(), std::move(data)};
    };
}

} // namespace

HtmlBodyController::HtmlBodyController(QObject *parent)
    : QObject(parent), m_viewOrigin(HtmlBodyEngine::newViewOrigin())
{
    auto &center = NotificationCenter::defaultCenter();
    m_printObserver = center.addObserver(orvPrintRequested, this, [this](const Notification &) { printWhenLoaded(); });
    m_pdfObserver = center.addObserver(orvSavePDFRequested, this, [this](const Notification &) { exportPDFWhenLoaded(); });
    m_leaveDeadline.setSingleShot(true);
    m_leaveDeadline.setInterval(1000);
    connect(&m_leaveDeadline, &QTimer::timeout, this, &HtmlBodyController::leavePageBefore);
}

HtmlBodyController::~HtmlBodyController()
{
    NotificationCenter::removeObserver(m_printObserver);
    NotificationCenter::removeObserver(m_pdfObserver);
    if (!m_documentUrl.isEmpty())
        HtmlBodyEngine::removeDocument(m_documentUrl);
}

void HtmlBodyController::setSavePathChooser(SavePathChooser chooser)
{
    savePathChooser() = chooser ? std::move(chooser) : SavePathChooser(chooseSavePath);
}

void HtmlBodyController::setPrintRunner(PrintRunner runner)
{
    printRunner() = runner ? std::move(runner) : PrintRunner(printWithDialog);
}

#define ORVANE_INPUT_SETTER(Name, field, Type)      \
    void HtmlBodyController::Name(Type value)       \
    {                                               \
        if (m_inputs.field == value)                \
            return;                                 \
        const bool wasLoaded = isLoaded();          \
        m_inputs.field = value;                     \
        m_inputsChanged = true;                     \
        Q_EMIT inputsChanged();                     \
        updateLoaded(wasLoaded);                    \
        scheduleRebuild();                          \
    }
ORVANE_INPUT_SETTER(setHtml, html, const QString &)
ORVANE_INPUT_SETTER(setFontSize, fontSize, int)
ORVANE_INPUT_SETTER(setBlockRemoteImages, blockRemoteImages, bool)
ORVANE_INPUT_SETTER(setBlockTrackingPixels, blockTrackingPixels, bool)
ORVANE_INPUT_SETTER(setDarkMode, darkMode, bool)
ORVANE_INPUT_SETTER(setDarkBackground, darkBackground, const QString &)
ORVANE_INPUT_SETTER(setDarkText, darkText, const QString &)
#undef ORVANE_INPUT_SETTER

void HtmlBodyController::setBodyModel(MessageBodyModel *model)
{
    if (m_bodyModel == model)
        return;
    QObject::disconnect(m_bodyModelConnection);
    m_bodyModel = model;
    if (model) {
        m_bodyModelConnection = connect(model, &MessageBodyModel::bodyHTMLChanged, this, [this] {
            if (m_bodyModel)
                setHtml(m_bodyModel->bodyHTML());
        });
        setHtml(model->bodyHTML());
    }
    Q_EMIT bodyModelChanged();
}

void HtmlBodyController::setSource(MessageDetailViewModel *source)
{
    if (m_source == source)
        return;
    m_source = source;
    Q_EMIT sourceChanged();
}

void HtmlBodyController::setAwaitingBody(bool awaiting)
{
    if (m_awaitingBody == awaiting)
        return;
    const bool wasLoaded = isLoaded();
    m_awaitingBody = awaiting;
    updateLoaded(wasLoaded);
    // The page on screen is the message before's from now on: it turns
    // blank while the next body is read, and the next page need not wait
    // for that once its document is built.
    if (awaiting) {
        blankPageInView();
        return;
    }
    // The pane's new message is all in: its document is built now rather
    // than a turn of the event loop later. A page blanked for it is
    // replaced, also by the same body again.
    if (m_rebuildQueued || m_pageBlanked) {
        m_rebuildQueued = false;
        rebuild();
    }
}

void HtmlBodyController::blankPageInView()
{
    if (m_pageBlanked || m_pageUrl.isEmpty())
        return;
    m_pageBlanked = true;
    // Whatever comes next is a document of its own: the page in view will
    // show nothing.
    m_lastKey.clear();
    // Only a page drawn on screen leaves a frame the next page's renderer
    // would keep showing.
    if (m_pageUrl == m_documentUrl && m_documentLoaded && m_documentDrawn && m_viewShown && m_leavingPage.isEmpty()) {
        m_leavingPage = m_pageUrl;
        m_leaveDeadline.start();
    }
    Q_EMIT blankingRequested();
}

void HtmlBodyController::updateLoaded(bool wasLoaded)
{
    const bool loaded = isLoaded();
    if (loaded == wasLoaded)
        return;
    Q_EMIT isLoadedChanged();
    if (!loaded)
        return;
    if (m_pendingPrint)
        printWhenLoaded();
    if (m_pendingPDF)
        exportPDFWhenLoaded();
}

QString HtmlBodyController::drawnNoticeScript() const
{
    return HtmlBodyDocument::drawnNoticeScript(m_documentUrl);
}

QString HtmlBodyController::blankingScript() const
{
    return HtmlBodyDocument::blankingScript();
}

void HtmlBodyController::setViewShown(bool shown)
{
    if (m_viewShown == shown)
        return;
    m_viewShown = shown;
    if (!shown && !m_leavingPage.isEmpty())
        leavePageBefore();
    Q_EMIT viewShownChanged();
}

void HtmlBodyController::leavePageBefore()
{
    m_leavingPage.clear();
    m_leaveDeadline.stop();
    HtmlBodyEngine::releaseDocument(m_documentUrl);
}

QQuickWebEngineProfile *HtmlBodyController::profile() const
{
    return HtmlBodyEngine::profile();
}

void HtmlBodyController::scheduleRebuild()
{
    if (std::exchange(m_rebuildQueued, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (std::exchange(m_rebuildQueued, false))
                rebuild();
        },
        Qt::QueuedConnection);
}

void HtmlBodyController::rebuild()
{
    const bool wasLoaded = isLoaded();
    m_inputsChanged = false;
    // An empty body keeps whatever the view shows.
    if (m_inputs.html.isEmpty()) {
        updateLoaded(wasLoaded);
        return;
    }
    // The same body of another message is another document: its cid:
    // images must come from that message's parts.
    const QString key = HtmlBodyDocument::reloadKey(m_inputs) + u'|' + (m_source ? m_source->messageID() : QString());
    if (key == m_lastKey) {
        updateLoaded(wasLoaded);
        return;
    }
    m_lastKey = key;
    HtmlBodyEngine::Document document;
    // What reaches the engine is bounded: a body nested or sized to stall
    // the renderer is shown flattened or cut instead.
    HtmlBodyInputs bounded = m_inputs;
    bounded.html = HtmlBodyDocument::boundBody(m_inputs.html).html;
    document.html = HtmlBodyDocument::build(bounded).toUtf8();
    // The engine hands a served document to the renderer in pieces of tens
    // of kilobytes: from a few of them on, the passes over the unfinished
    // page cost more than showing the page once it has loaded.
    m_hiddenWhileLoading = document.html.size() > 256 * 1024;
    document.allowsRemoteImages = !m_inputs.blockRemoteImages;
    document.inlineParts = inlinePartsOf(m_source);
    const QUrl previous = m_documentUrl;
    // A document held back while the page before turns blank never reached
    // the renderer.
    const bool previousInView =
        !previous.isEmpty() && m_pageUrl == previous && (m_leavingPage.isEmpty() || m_leavingPage == previous);
    const bool previousOnScreen = previousInView && m_documentLoaded && m_documentDrawn && m_viewShown;
    // The next document goes to a renderer of its own, under a fresh
    // origin, after a page still loading, which may be what keeps its
    // renderer busy (a body that takes the engine seconds to lay out), and
    // when it loads hidden: a view shown again draws its renderer's last
    // frame until the renderer has drawn anew, and the last frame of a
    // renderer kept would be the message before.
    const bool freshRenderer = (previousInView && !m_documentLoaded) || (!previous.isEmpty() && m_hiddenWhileLoading);
    if (freshRenderer)
        m_viewOrigin = HtmlBodyEngine::newViewOrigin();
    // In the same renderer, the page before turns blank before the next
    // page may replace it: the view asks for the next page at once, and its
    // answer waits for the notice (see pageUrl).
    const bool waitForBlank =
        !freshRenderer && (!m_leavingPage.isEmpty() || (previousOnScreen && !m_pageSaidBlank));
    // Asked for when the pane started to await this body, or here; asked
    // again once its deadline has passed.
    const bool askBlanking = waitForBlank && m_leavingPage.isEmpty();
    if (!waitForBlank) {
        m_leavingPage.clear();
        m_leaveDeadline.stop();
    } else if (askBlanking) {
        m_leavingPage = previous;
        m_leaveDeadline.start();
    }
    m_pageBlanked = false;
    m_pageSaidBlank = false;
    m_documentUrl = HtmlBodyEngine::addDocument(std::move(document), m_viewOrigin, waitForBlank);
    if (!previous.isEmpty())
        HtmlBodyEngine::removeDocument(previous);
    m_navigated = false;
    m_retriedAfterRendererLoss = false;
    ++m_documentCount;
    const bool documentWasLoaded = std::exchange(m_documentLoaded, false);
    m_documentDrawn = false;
    m_drawnNotice = HtmlBodyDocument::drawnNotice(m_documentUrl);
    updateLoaded(wasLoaded);
    if (documentWasLoaded)
        Q_EMIT documentLoadedChanged();
    Q_EMIT documentUrlChanged();
    if (askBlanking)
        Q_EMIT blankingRequested();
    m_pageUrl = m_documentUrl;
    Q_EMIT pageUrlChanged();
}

bool HtmlBodyController::acceptNavigation(const QUrl &url, bool isLinkClick)
{
    if (isLinkClick)
        return false;
    // A refresh, a form, a dropped file or a script cannot replace the
    // guarded document: only its own first load goes ahead.
    if (url != m_documentUrl || m_navigated)
        return false;
    m_navigated = true;
    return true;
}

QString HtmlBodyController::linkTextScript(const QUrl &url) const
{
    // The rendered text, hidden parts left out, and the title of every
    // link of the page to that very target; the two addresses are compared
    // decoded too, as their encodings may differ. The rendered text still
    // holds letters too small or faint to be seen, so each link's text is
    // given a second time without them: the words the reader can see.
    // Words drawn that are no text of the page come third: what a style
    // sheet writes before or after the link or a part of it, and the
    // address an image names as its alternative, which is what a blocked
    // image shows in its place.
    const QString target = QString::fromUtf8(
        QJsonDocument(QJsonArray{QString::fromLatin1(url.toEncoded())}).toJson(QJsonDocument::Compact));
    return uR"((function (target) {
  function same(a, b) {
    if (a === b) return true;
    try { return decodeURI(a) === decodeURI(b); } catch (e) { return false; }
  }
  function faint(element, link) {
    for (var e = element; e; e = e.parentElement) {
      var style = getComputedStyle(e);
      if (parseFloat(style.opacity) < 0.1) return true;
      if (e === element) {
        if (style.visibility !== 'visible' || parseFloat(style.fontSize) < 4) return true;
        var alpha = /rgba?\(([^)]*)\)/.exec(style.color);
        var parts = alpha ? alpha[1].split(/[\s,\/]+/).filter(Boolean) : [];
        if (parts.length === 4 && parseFloat(parts[3]) < 0.1) return true;
      }
      if (e === link) break;
    }
    return false;
  }
  function seen(link) {
    var words = '';
    var walker = document.createTreeWalker(link, NodeFilter.SHOW_TEXT);
    for (var node = walker.nextNode(); node; node = walker.nextNode()) {
      var element = node.parentElement;
      if (!element || element.getClientRects().length === 0 || faint(element, link)) continue;
      words += node.data;
    }
    return words;
  }
  function drawn(link) {
    var words = [];
    var elements = [link].concat(Array.prototype.slice.call(link.querySelectorAll('*')));
    for (var k = 0; k < elements.length; k++) {
      var e = elements[k];
      ['::before', '::after'].forEach(function (part) {
        var content = getComputedStyle(e, part).content;
        if (!content || content === 'none' || content === 'normal') return;
        words.push(content);
      });
      var alt = e.getAttribute('alt');
      if (alt) words.push(alt);
    }
    return words.join(' ');
  }
  var texts = [];
  var links = document.links;
  for (var i = 0; i < links.length; i++) {
    if (!same(links[i].href, target)) continue;
    texts.push(String(links[i].innerText || ''));
    texts.push(seen(links[i]));
    texts.push(drawn(links[i]));
    var title = links[i].getAttribute('title');
    if (title) texts.push(String(title));
  }
  return texts;
})()"_s + target + u"[0]);"_s;
}

void HtmlBodyController::followLink(const QUrl &url, const QVariant &texts)
{
    QStringList shown;
    for (const QVariant &text : texts.toList()) {
        if (text.typeId() == QMetaType::QString)
            shown.append(text.toString());
    }
    handleLink(url, shown);
}

void HtmlBodyController::handleLink(const QUrl &url, const QStringList &texts)
{
    const bool checking = UserDefaults::standard().boolValue(prefkeys::linkSafetyChecking).value_or(true);
    const HtmlBodyDocument::LinkDecision decision = HtmlBodyDocument::decideLink(url, checking, texts);
    switch (decision.action) {
    case HtmlBodyDocument::LinkAction::ignore:
        return;
    case HtmlBodyDocument::LinkAction::open:
        LinkHandler::openSafe(decision.url);
        return;
    case HtmlBodyDocument::LinkAction::confirm: {
        const QString reason = decision.shownHost.isEmpty()
            ? QString()
            : tr("The link shows %1 but opens %2.").arg(decision.shownHost, url.host(QUrl::FullyEncoded));
        // The encoded form: a look-alike host shows as the "xn--" name it is.
        Q_EMIT suspiciousLink(decision.url, u"Suspicious link blocked"_s, QString::fromLatin1(url.toEncoded()), reason);
        return;
    }
    }
}

bool HtmlBodyController::recoverFromRendererLoss()
{
    // The renderer that ended held the page being left: the current
    // document never reached it, and loads in the renderer that follows.
    if (!m_leavingPage.isEmpty()) {
        // Left while the next body is read, nothing of it is drawn again.
        m_pageSaidBlank = m_leavingPage == m_documentUrl;
        leavePageBefore();
        return true;
    }
    if (m_documentLoaded || m_retriedAfterRendererLoss || m_documentUrl.isEmpty())
        return false;
    m_lastKey.clear();
    rebuild();
    m_retriedAfterRendererLoss = true;
    return true;
}

void HtmlBodyController::openAnyway(const QUrl &url)
{
    LinkHandler::openSafe(url);
}

void HtmlBodyController::setHovered(const QUrl &url)
{
    // Encoded as the engine holds it: a look-alike host reads as the "xn--"
    // name it is, and a direction override in the path cannot turn the
    // text around, where the decoded form drew exactly the name imitated.
    const QString text = url.isEmpty() ? QString() : QString::fromLatin1(url.toEncoded());
    if (m_hoveredLink == text)
        return;
    m_hoveredLink = text;
    Q_EMIT hoveredLinkChanged();
}

bool HtmlBodyController::loadFinished(const QUrl &url, bool succeeded)
{
    // A page left while it was about to be shown in a renderer of its own
    // can still reach the view after the next page was asked for, and the
    // engine then drops that next page's navigation: nothing else would
    // come, and the pane would stay covered. The current body is asked for
    // again, as a document of its own (the one lost may have been fetched
    // already, and a document is fetched once), once this turn is over;
    // while the pane awaits the next body, that body's page comes anyway.
    if (succeeded && url != m_documentUrl && !m_documentUrl.isEmpty() && !m_documentLoaded) {
        QMetaObject::invokeMethod(
            this,
            [this, lost = m_documentUrl] {
                if (m_documentUrl != lost || m_documentLoaded || m_awaitingBody)
                    return;
                m_lastKey.clear();
                rebuild();
            },
            Qt::QueuedConnection);
        return false;
    }
    // A load of a document since replaced never counts for the current one.
    if (!succeeded || url != m_documentUrl || m_documentLoaded)
        return false;
    m_documentLoaded = true;
    Q_EMIT documentLoadedChanged();
    return true;
}

void HtmlBodyController::pageTitleChanged(const QString &title)
{
    if (!m_leavingPage.isEmpty() && title == HtmlBodyDocument::blankedNotice(m_leavingPage)) {
        // Blank before the next body came, the page waits for nothing more.
        m_pageSaidBlank = m_leavingPage == m_documentUrl;
        leavePageBefore();
        return;
    }
    if (m_pageBlanked && title == HtmlBodyDocument::blankedNotice(m_pageUrl)) {
        m_pageSaidBlank = true;
        return;
    }
    // The page's load script may give it before the load has reached the
    // view: the body still counts as shown only once both have come.
    if (m_documentDrawn || title != m_drawnNotice)
        return;
    const bool wasLoaded = isLoaded();
    m_documentDrawn = true;
    updateLoaded(wasLoaded);
}

void HtmlBodyController::consoleMessage(int level, const QString &message, int lineNumber, const QString &sourceID)
{
    ++m_consoleMessageCount;
    if (!logging::isDebugLoggingEnabled())
        return;
    // A data: page can be the whole body: a line carries its start only.
    constexpr qsizetype longest = 1000;
    qCDebug(lcHtmlBodyView).noquote() << QStringLiteral("Page console (level %1) %2:%3: %4")
                                             .arg(level)
                                             .arg(privateValue(sourceID.left(longest)))
                                             .arg(lineNumber)
                                             .arg(privateValue(message.left(longest)));
}

void HtmlBodyController::printWhenLoaded()
{
    if (!isLoaded() || m_pdfPurpose != PdfPurpose::none) {
        m_pendingPrint = true;
        return;
    }
    m_pendingPrint = false;
    startPdf(PdfPurpose::print);
}

void HtmlBodyController::exportPDFWhenLoaded()
{
    if (!isLoaded() || m_pdfPurpose != PdfPurpose::none) {
        m_pendingPDF = true;
        return;
    }
    m_pendingPDF = false;
    startPdf(PdfPurpose::save);
}

void HtmlBodyController::startPdf(PdfPurpose purpose)
{
    if (!m_pdfDir) {
        m_pdfDir = std::make_shared<QTemporaryDir>();
        if (!m_pdfDir->isValid()) {
            m_pdfDir.reset();
            QApplication::beep();
            return;
        }
    }
    m_pdfPurpose = purpose;
    Q_EMIT printToPdfRequested(m_pdfDir->filePath(u"page.pdf"_s));
}

void HtmlBodyController::pdfFinished(const QString &path, bool succeeded)
{
    detach(finishPdf(path, succeeded), u"HtmlBodyController.pdfFinished"_s);
}

orvane::Task<> HtmlBodyController::finishPdf(QString path, bool succeeded)
{
    QPointer<HtmlBodyController> guard(this);
    // The file lives in this folder until the dialogs are done with it, also
    // when the view goes away meanwhile.
    const std::shared_ptr<QTemporaryDir> folder = m_pdfDir;
    // The purpose stays set while a dialog is open, so a request made
    // meanwhile waits its turn instead of writing over this file.
    const PdfPurpose purpose = m_pdfPurpose;
    if (!succeeded) {
        QApplication::beep();
    } else if (purpose == PdfPurpose::print) {
        const PrintRunner runner = printRunner();
        co_await runner(path);
    } else if (purpose == PdfPurpose::save) {
        const SavePathChooser chooser = savePathChooser();
        const QString target = co_await chooser(u"message.pdf"_s);
        if (!target.isEmpty()) {
            QFile file(path);
            try {
                if (!file.open(QIODevice::ReadOnly))
                    throw std::runtime_error(file.errorString().toStdString());
                AppPaths::writeFileAtomically(target, file.readAll());
                revealInFileManager(target);
                if (guard)
                    Q_EMIT pdfSaved(target);
            } catch (const std::exception &error) {
                qCCritical(lcHtmlBodyView, "Unhandled error in MessageDetailHTMLBodyView: %s", error.what());
                QApplication::beep();
            }
        }
    }
    QFile::remove(path);
    if (!guard)
        co_return;
    m_pdfPurpose = PdfPurpose::none;
    // A request that came in while this one ran goes next.
    if (m_pendingPrint)
        printWhenLoaded();
    else if (m_pendingPDF)
        exportPDFWhenLoaded();
}

} // namespace orvane

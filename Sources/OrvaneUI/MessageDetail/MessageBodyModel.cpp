/*
 * Keeps the HTML and plain text on show in step with on-demand fetches, decryption and
 * translation. startFetch and retryBodyLoad each take a new m_fetchGeneration and launch
 * fetchBody, which compares its number after each service call and ends in showFetchedBody or a
 * placeholder. Bodies that arrive late pass through showLoadedBodyHTML, so a translation stays on
 * screen while the original and m_loadedBodyGeneration move on. Image blocking is worked out on
 * request from m_imagesLoaded, the folder and the pane's policy.
 */
#include "OrvaneUI/MessageDetail/MessageBodyModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneUI/MessageDetail/HtmlBodyDocument.h"
#include "OrvaneUI/MessageDetail/MessageBodyText.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {
// An OrvaneError carries its own description; any other exception has only what(), read as UTF-8.
QString bodyErrorText(const std::exception &error)
{
    if (const auto *ours = dynamic_cast<const OrvaneError *>(&error))
        return ours->description();
    return QString::fromUtf8(error.what());
}
} // namespace

MessageBodyModel::MessageBodyModel(MessageDetailViewModel &pane) : QObject(&pane), m_pane(pane)
{
    // Relayed so that properties read through the pane, such as textSize, notify from this object
    // too.
    connect(&pane, &MessageDetailViewModel::messageChanged, this, &MessageBodyModel::messageChanged);
    connect(&pane, &MessageDetailViewModel::settingsChanged, this, &MessageBodyModel::settingsChanged);
}

int MessageBodyModel::textSize() const
{
    return m_pane.textSize();
}

bool MessageBodyModel::hasReadReceiptRequest() const
{
    // The flag is tested first, so the body is searched only while the feature is on.
    return UserFeatureFlags::isEnabled(UserFeatureFlag::readReceipts, m_pane.defaults())
        && MessageBodyText::hasReadReceiptRequest(m_bodyHTML, m_currentMessageBodyText);
}

void MessageBodyModel::setHoveredLinkURL(const QString &url)
{
    if (m_hoveredLinkURL == url)
        return;
    m_hoveredLinkURL = url;
    Q_EMIT hoveredLinkURLChanged();
}

bool MessageBodyModel::isUnsafeFolder() const
{
    return RemoteImagePolicy::isUnsafeFolder(m_pane.selectedFolderPath(), m_pane.header()->labels());
}

bool MessageBodyModel::blockRemoteImages() const
{
    // The user's choice to load images outranks both the folder and the policy below.
    if (m_imagesLoaded)
        return false;
    return isUnsafeFolder() || m_pane.remoteImagePolicy().blockByDefault();
}

bool MessageBodyModel::blockTrackingPixels() const
{
    // A preference that was never set counts as on.
    return m_pane.defaults().boolValue(prefkeys::blockTrackingPixels).value_or(true);
}

QString MessageBodyModel::loadingText()
{
    return u"Loading\u2026"_s;
}

void MessageBodyModel::setBodyHTML(const QString &html)
{
    if (m_bodyHTML == html)
        return;
    m_bodyHTML = html;
    // Stripping serves only this count: m_bodyHTML keeps the HTML as given. Both flags are set
    // before the signals go out, because listeners read them again at once.
    const HtmlBodyDocument::RemoteImageUse images = HtmlBodyDocument::remoteImagesIn(
        blockTrackingPixels() ? HtmlBodyDocument::stripTrackingPixels(html) : html);
    m_bodyHasSecureImages = images.secure;
    m_bodyHasInsecureImages = images.insecure;
    Q_EMIT bodyHTMLChanged();
    Q_EMIT imagesChanged();
}

// Not only the rendered HTML: the original that "Show Original" brings back
// and the text that translation, notes and reading aloud take are the
// fetched body too, not the preview shown while it loaded. A translation on
// screen stays there, and one still asked for was of the preview.
void MessageBodyModel::showFetchedBody(const Message &message)
{
    const QString html = bodyFrom(message, u"(No content)"_s);
    showLoadedBodyHTML(html);
    // Taken from html and not from m_bodyHTML, which may still hold a translation at this point.
    m_originalBodyHTML = html;
    ++m_loadedBodyGeneration;
    m_currentMessageBodyText = message.bodyText.value_or(message.snippet.value_or(QString()));
    m_pane.banners()->startPGPVerification();
    m_pane.thread()->takeFetchedBody(message);
    // The constructor's connection brings this back as the model's own messageChanged, which makes
    // bodyText be read again.
    Q_EMIT m_pane.messageChanged();
}

void MessageBodyModel::setBodyState(bool loading, std::optional<QString> error)
{
    if (m_isLoadingBody == loading && m_bodyLoadError == error)
        return;
    m_isLoadingBody = loading;
    m_bodyLoadError = std::move(error);
    Q_EMIT bodyStateChanged();
}

// Falls from stored HTML to stored plain text, then to the cleaned snippet, then to lastFallback.
// Only the last two are converted here; storedBodyHTML has already converted plain text.
QString MessageBodyModel::bodyFrom(const Message &message, const QString &lastFallback) const
{
    if (std::optional<QString> stored = MessageBodyText::storedBodyHTML(message))
        return *stored;
    return MessageBodyText::plainTextToHTML(MessageBodyText::cleanSnippet(message.snippet).value_or(lastFallback));
}

void MessageBodyModel::startFetch(const QString &messageID, const QString &accountID)
{
    m_bodyLoadMessageID = messageID;
    m_bodyLoadAccountID = accountID;
    setBodyState(true, std::nullopt);
    // Passed by value, so each coroutine keeps its own number. If this fetch is 1 and a Retry
    // raises the member to 2, the first one finds 1 != 2 when it resumes and returns without
    // touching the body or the loading flag.
    const quint64 fetch = ++m_fetchGeneration;
    orvane::detach(fetchBody(messageID, accountID, fetch, false), u"MessageDetailViewModel.bodyFetch"_s);
}

// A first fetch and a Retry differ only once the body could not be read
// back: a Retry then says so in the body, and the error it cleared stays
// cleared.
orvane::Task<> MessageBodyModel::fetchBody(QString messageID, QString accountID, quint64 fetch, bool retry)
{
    // The model can be destroyed while the coroutine is suspended, so self is tested before any
    // member is read. The shared services and the by-value ids live in the coroutine frame and
    // need neither the pane nor the caller.
    QPointer<MessageBodyModel> self(this);
    std::shared_ptr<MessageDetailServices> services = m_pane.sharedServices();
    auto cancelled = [&] { return !self || fetch != m_fetchGeneration; };
    std::optional<QString> failure;
    try {
        failure = co_await services->fetchBodyOnDemand(messageID, accountID);
    } catch (const std::exception &error) {
        failure = bodyErrorText(error);
    }
    // Whoever cancelled this fetch (a new selection, Retry) has already set
    // the loading flag for what it started.
    if (cancelled())
        co_return;
    const QString unreadable = MessageBodyText::plainTextToHTML(u"(Message could not be loaded)"_s);
    // A returned error text and a caught exception end the same way. Only the displayed HTML
    // becomes the placeholder; the original HTML and the plain text stay as they were.
    if (failure) {
        showLoadedBodyHTML(unreadable);
        setBodyState(false, failure);
        co_return;
    }
    std::optional<Message> message;
    try {
        message = co_await services->fetchMessage(messageID);
    } catch (const std::exception &) {
        // A failed read is handled below like a message that is not there.
        message.reset();
    }
    if (cancelled())
        co_return;
    const std::optional<QString> error = retry ? std::nullopt : m_bodyLoadError;
    if (!message) {
        if (retry)
            showLoadedBodyHTML(unreadable);
        setBodyState(false, error);
        co_return;
    }
    showFetchedBody(*message);
    setBodyState(false, error);
    // The message is moved only here, after its last use in this coroutine.
    co_await m_pane.banners()->findInLandedBody(std::move(*message), fetch);
}

void MessageBodyModel::retryBodyLoad()
{
    const QString messageID = m_bodyLoadMessageID;
    const QString accountID = m_bodyLoadAccountID;
    // The new HTML is set directly, without a new m_loadedBodyGeneration, since no body has been
    // loaded yet.
    showLoadedBodyHTML(MessageBodyText::plainTextToHTML(loadingText()));
    setBodyState(true, std::nullopt);
    const quint64 fetch = ++m_fetchGeneration;
    orvane::detach(fetchBody(messageID, accountID, fetch, true), u"MessageDetailViewModel.retry"_s);
}

void MessageBodyModel::loadImagesOnce()
{
    m_imagesLoaded = true;
    Q_EMIT imagesChanged();
    // The images show in either case; the allowance is passed to the policy only when exactly one
    // message says which one it is for.
    if (m_pane.selectedMessageIDs().size() == 1)
        orvane::detach(m_pane.remoteImagePolicy().allowImagesForMessage(m_pane.selectedMessageIDs().constFirst()),
                       u"MessageDetailViewModel.allowImages"_s);
}

void MessageBodyModel::trustSenderAndShowImages()
{
    m_pane.remoteImagePolicy().trustSender(m_pane.header()->fromEmail());
    m_imagesLoaded = true;
    Q_EMIT imagesChanged();
}

void MessageBodyModel::resetTranslationForLoadedBody()
{
    // Copies what is on display, so the new body must be set before this is called.
    m_originalBodyHTML = m_bodyHTML;
    ++m_loadedBodyGeneration;
    m_pane.toolbar()->dropTranslation();
}

void MessageBodyModel::showLoadedBodyHTML(const QString &html)
{
    if (!m_pane.toolbar()->isTranslated())
        setBodyHTML(html);
}

void MessageBodyModel::showDecrypted(const QString &html, const QString &text)
{
    showLoadedBodyHTML(html);
    m_originalBodyHTML = html;
    ++m_loadedBodyGeneration;
    m_currentMessageBodyText = text;
}

void MessageBodyModel::cancelFetch()
{
    // Raised even when nothing is loading. A suspended fetch then leaves the state alone, so the
    // loading flag has to be cleared here.
    ++m_fetchGeneration;
    if (m_isLoadingBody)
        setBodyState(false, m_bodyLoadError);
}

void MessageBodyModel::setAwaitingBody(bool awaiting)
{
    if (m_isAwaitingBody == awaiting)
        return;
    m_isAwaitingBody = awaiting;
    Q_EMIT awaitingBodyChanged();
}

void MessageBodyModel::setImagesLoaded(bool loaded)
{
    // Signals even when the flag is unchanged, because imagesChanged also covers isUnsafeFolder
    // and blockRemoteImages, whose other inputs can change on their own.
    m_imagesLoaded = loaded;
    Q_EMIT imagesChanged();
}

} // namespace orvane

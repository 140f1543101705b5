#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"

#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneUI/MessageDetail/HtmlBodyDocument.h"
#include "OrvaneUI/MessageDetail/MessageBodyText.h"
#include "OrvaneUI/MessageDetail/MessageHeaderAvatars.h"
#include "OrvaneUI/Support/UserDefaultsWatcher.h"

#include <QPointer>
#include <QThreadPool>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {
ORVANE_LOG_CATEGORY(lcMessageDetailView, "MessageDetailView")

QString errorText(const std::exception &error)
{
    if (const auto *ours = dynamic_cast<const OrvaneError *>(&error))
        return ours->description();
    return QString::fromUtf8(error.what());
}

// The banners' scans read a whole body with a dozen expressions while the
// web engine lays the same body out: on a long message they would take a
// core from its renderer. Their threads run only when a core is idle.
QThreadPool *bannerScanThreads()
{
    static QThreadPool *const pool = [] {
        auto *threads = new QThreadPool;
        threads->setMaxThreadCount(2);
        threads->setThreadPriority(QThread::IdlePriority);
        return threads;
    }();
    return pool;
}
} // namespace

MessageDetailViewModel::MessageDetailViewModel(QObject *parent)
    : MessageDetailViewModel(std::make_shared<RepositoryMessageDetailServices>(nullptr), UserDefaults::standard(),
                             parent)
{
    m_repositoryServices = static_cast<RepositoryMessageDetailServices *>(m_services.get());
}

MessageDetailViewModel::MessageDetailViewModel(std::shared_ptr<MessageDetailServices> services,
                                               UserDefaults &defaults, QObject *parent)
    : QObject(parent),
      m_services(std::move(services)),
      m_defaults(defaults),
      m_policy(defaults, [services = m_services](QString id) { return services->setRemoteImagesLoaded(id); })
{
    // One watch of the settings file serves the header's sizes and the toolbar.
    m_settingsWatcher = std::make_unique<UserDefaultsWatcher>(m_defaults);
    setUpHeader();
    m_markReadTimer.setSingleShot(true);
    // A coarse timer may end a 1.5 s delay 75 ms early.
    m_markReadTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_markReadTimer, &QTimer::timeout, this, [this] {
        orvane::detach(
            [](std::shared_ptr<MessageDetailServices> services, QString id,
               QPointer<AppState> state) -> orvane::Task<> {
                try {
                    co_await services->markRead(id);
                } catch (const std::exception &error) {
                    qCCritical(lcMessageDetailView, "Unhandled error in MessageDetailView+Banners: %s",
                               qUtf8Printable(errorText(error)));
                    co_return;
                }
                // The server learns the seen flag only once the row has it;
                // the state keeps the task, so its end can stop it.
                if (state)
                    state->appendPropagationTask(AccountTaskHandle::start(
                        [state, id](CancellationToken token) -> orvane::Task<> {
                            if (state)
                                co_await state->propagateFlag(id, MessageFlag::read, true, std::nullopt,
                                                              std::move(token));
                        },
                        u"MessageDetailViewModel server seen flag"_s));
            }(m_services, m_markReadID, m_appState),
            u"MessageDetailViewModel.markRead"_s);
    });
    setUpToolbar();
}

MessageDetailViewModel::~MessageDetailViewModel()
{
    if (!m_avatarKey.isEmpty())
        MessageHeaderAvatarProvider::withdraw(m_avatarKey);
}

QObject *MessageDetailViewModel::appStateObject() const
{
    return m_appState.data();
}

void MessageDetailViewModel::setAppStateObject(QObject *state)
{
    setAppState(qobject_cast<AppState *>(state));
}

void MessageDetailViewModel::setAppState(AppState *state)
{
    if (m_appState == state)
        return;
    m_appStateLink = std::make_unique<QObject>();
    m_appState = state;
    if (state) {
        QObject *link = m_appStateLink.get();
        connect(state, &AppState::selectedMessageIDsChanged, link, [this] { followAppState(); });
        connect(state, &AppState::selectedFolderPathChanged, link, [this] { followAppState(); });
        connect(state, &AppState::starUpdateTokenChanged, link, [this] { followAppState(); });
        setAccountManager(&state->accountManager());
        followToolbarState(state, link);
        followAppState();
    }
    Q_EMIT appStateChanged();
    Q_EMIT toolbarSwitchesChanged();
}

// The folder goes first: the image decision of the selection's load reads it.
void MessageDetailViewModel::followAppState()
{
    if (!m_appState)
        return;
    setSelectedFolderPath(m_appState->selectedFolderPath());
    setStarUpdateToken(m_appState->property("starUpdateToken").toMap());
    setSelectedMessageIDs(m_appState->property("selectedMessageIDs").toStringList());
}

void MessageDetailViewModel::setAccountManager(AccountManager *manager)
{
    if (m_accountManager == manager)
        return;
    m_accountManager = manager;
    if (m_repositoryServices)
        m_repositoryServices->setAccountManager(manager);
    Q_EMIT accountManagerChanged();
}

void MessageDetailViewModel::setStarUpdateToken(const QVariantMap &token)
{
    if (m_starUpdateToken == token)
        return;
    m_starUpdateToken = token;
    Q_EMIT starUpdateTokenChanged();
    if (m_selectedMessageIDs.size() != 1 || !token.contains(m_selectedMessageIDs.constFirst()))
        return;
    m_isStarred = token.value(m_selectedMessageIDs.constFirst()).toBool();
    Q_EMIT messageChanged();
}

void MessageDetailViewModel::setSelectedFolderPath(const QString &path)
{
    if (m_selectedFolderPath == path)
        return;
    m_selectedFolderPath = path;
    Q_EMIT selectedFolderPathChanged();
    Q_EMIT imagesChanged();
}

void MessageDetailViewModel::setSelectedMessageIDs(const QStringList &ids)
{
    if (m_selectedMessageIDs == ids)
        return;
    m_selectedMessageIDs = ids;
    Q_EMIT selectedMessageIDsChanged();
    const quint64 generation = ++m_selectionGeneration;
    orvane::detach(runSelection(generation), u"MessageDetailViewModel.selection"_s);
}

QString MessageDetailViewModel::contentState() const
{
    if (m_selectedMessageIDs.size() > 1)
        return u"multiple"_s;
    return m_selectedMessageIDs.size() == 1 ? u"single"_s : u"empty"_s;
}

QVariantList MessageDetailViewModel::attachmentsVariant() const
{
    QVariantList out;
    for (const AttachmentItem &item : m_attachments) {
        out.append(QVariantMap{{u"id"_s, item.id},
                               {u"fileName"_s, item.fileName},
                               {u"mimeType"_s, item.mimeType},
                               {u"sizeBytes"_s, item.sizeBytes},
                               {u"isInline"_s, item.isInline},
                               {u"iconName"_s, item.iconName()}});
    }
    return out;
}

QVariantList MessageDetailViewModel::meetingLinksVariant() const
{
    QVariantList out;
    for (const DetectedMeetingLink &link : m_meetingLinks) {
        out.append(QVariantMap{{u"id"_s, link.id},
                               {u"provider"_s, MeetingProviders::rawValue(link.provider)},
                               {u"displayName"_s, MeetingProviders::displayName(link.provider)},
                               {u"iconName"_s, MeetingProviders::iconName(link.provider)},
                               {u"url"_s, link.url.toString()}});
    }
    return out;
}

bool MessageDetailViewModel::hasReadReceiptRequest() const
{
    return UserFeatureFlags::isEnabled(UserFeatureFlag::readReceipts, m_defaults)
        && MessageBodyText::hasReadReceiptRequest(m_bodyHTML, m_currentMessageBodyText);
}

void MessageDetailViewModel::setHoveredLinkURL(const QString &url)
{
    if (m_hoveredLinkURL == url)
        return;
    m_hoveredLinkURL = url;
    Q_EMIT hoveredLinkURLChanged();
}

bool MessageDetailViewModel::isUnsafeFolder() const
{
    return RemoteImagePolicy::isUnsafeFolder(m_selectedFolderPath, m_labels);
}

bool MessageDetailViewModel::blockRemoteImages() const
{
    if (m_imagesLoaded)
        return false;
    return isUnsafeFolder() || m_policy.blockByDefault();
}

bool MessageDetailViewModel::showsThreadTree() const
{
    return !m_threadNodes.empty() && m_account
        && UserFeatureFlags::isEnabled(UserFeatureFlag::threadTreeView, m_defaults);
}

bool MessageDetailViewModel::teamCommentsEnabled() const
{
    return UserFeatureFlags::isEnabled(UserFeatureFlag::teamComments, m_defaults);
}

void MessageDetailViewModel::setShowComments(bool show)
{
    if (show == m_showComments)
        return;
    m_showComments = show;
    Q_EMIT showCommentsChanged();
}

bool MessageDetailViewModel::showsComments() const
{
    return m_showComments && teamCommentsEnabled() && !m_currentThreadID.isEmpty();
}

int MessageDetailViewModel::textSize() const
{
    return int(m_defaults.integerValue(u"general.textSize"_s).value_or(14));
}

bool MessageDetailViewModel::blockTrackingPixels() const
{
    return m_defaults.boolValue(u"blockTrackingPixels"_s).value_or(true);
}

QString MessageDetailViewModel::loadingText()
{
    return u"Loading\u2026"_s;
}

void MessageDetailViewModel::setBodyHTML(const QString &html)
{
    if (m_bodyHTML == html)
        return;
    m_bodyHTML = html;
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
void MessageDetailViewModel::showFetchedBody(const Message &message)
{
    const QString html = bodyFrom(message, u"(No content)"_s);
    showLoadedBodyHTML(html);
    m_originalBodyHTML = html;
    ++m_loadedBodyGeneration;
    m_currentMessageBodyText = message.bodyText.value_or(message.snippet.value_or(QString()));
    startPGPVerification();
    Q_EMIT messageChanged();
}

void MessageDetailViewModel::setBodyState(bool loading, std::optional<QString> error)
{
    if (m_isLoadingBody == loading && m_bodyLoadError == error)
        return;
    m_isLoadingBody = loading;
    m_bodyLoadError = std::move(error);
    Q_EMIT bodyStateChanged();
}

QString MessageDetailViewModel::bodyFrom(const Message &message, const QString &lastFallback) const
{
    if (message.bodyHTML && !message.bodyHTML->isEmpty())
        return *message.bodyHTML;
    if (message.bodyText && !message.bodyText->isEmpty())
        return MessageBodyText::plainTextToHTML(*message.bodyText);
    return MessageBodyText::plainTextToHTML(MessageBodyText::cleanSnippet(message.snippet).value_or(lastFallback));
}

orvane::Task<> MessageDetailViewModel::runSelection(quint64 generation)
{
    QPointer<MessageDetailViewModel> self(this);
    m_markReadTimer.stop();
    ++m_bodyFetchGeneration;
    if (m_isLoadingBody)
        setBodyState(false, m_bodyLoadError);
    if (m_selectedMessageIDs.size() != 1) {
        Q_EMIT selectionLoaded(QString());
        co_return;
    }
    const QString id = m_selectedMessageIDs.constFirst();
    const bool current = co_await loadMessage(id, generation);
    // A run that a newer selection overtook stops here: deciding images or
    // marking read for it would act on the wrong message.
    if (!self || !current || generation != m_selectionGeneration)
        co_return;
    std::shared_ptr<MessageDetailServices> services = m_services;
    std::optional<QByteArray> picture = co_await services->senderPicture(m_fromEmail);
    if (!self || generation != m_selectionGeneration)
        co_return;
    setSenderContactImage(std::move(picture));
    bool allowed = m_policy.shouldLoadImages(id, m_fromEmail, m_selectedFolderPath, m_labels);
    if (!isUnsafeFolder()) {
        const bool stored = co_await m_services->remoteImagesLoaded(id);
        if (!self || generation != m_selectionGeneration)
            co_return;
        allowed = stored || allowed;
    }
    m_imagesLoaded = allowed;
    Q_EMIT imagesChanged();
    scheduleMarkAsRead(id);
    Q_EMIT selectionLoaded(id);
}

orvane::Task<bool> MessageDetailViewModel::loadMessage(QString id, quint64 generation)
{
    QPointer<MessageDetailViewModel> self(this);
    std::shared_ptr<MessageDetailServices> services = m_services;
    auto overtaken = [&] { return !self || generation != m_selectionGeneration; };
    try {
        const std::optional<Message> found = co_await services->fetchMessage(id);
        if (overtaken())
            co_return false;
        if (!found)
            co_return true;
        const Message &message = *found;
        m_messageID = message.id;
        m_accountID = message.accountID;
        m_subject = message.subject.value_or(u"(No Subject)"_s);
        try {
            m_account = co_await services->fetchAccount(message.accountID);
        } catch (const std::exception &) {
            m_account.reset();
        }
        if (overtaken())
            co_return false;
        m_fromName = message.fromName.value_or(message.fromAddress);
        const bool otherSender = m_fromEmail != message.fromAddress;
        m_fromEmail = message.fromAddress;
        if (otherSender)
            setSenderContactImage(std::nullopt);
        m_date = message.date;
        m_currentThreadID = message.threadID.value_or(message.id);
        m_currentMessageBodyText = message.bodyText.value_or(message.snippet.value_or(QString()));
        m_pgpMessageID.clear();
        m_pgpStep = PGPStep::none;
        startPGPVerification();

        m_bannersFromLandedBody = false;
        const bool hasHTML = message.bodyHTML && !message.bodyHTML->isEmpty();
        const bool hasText = message.bodyText && !message.bodyText->isEmpty();
        if (hasHTML || hasText) {
            setBodyHTML(bodyFrom(message, QString()));
        } else {
            setBodyHTML(MessageBodyText::plainTextToHTML(
                MessageBodyText::cleanSnippet(message.snippet).value_or(loadingText())));
            startBodyFetch(message.id, message.accountID);
        }
        // The previous message's banners go at once; this one's come back
        // from the scans below.
        m_detectedTrackers.clear();
        m_unsubscribeInfo.reset();
        m_meetingLinks.clear();
        m_extractedEvent.reset();
        resetTranslationForLoadedBody();
        resetBanners();
        m_isPinned = message.isPinned;
        m_isStarred = message.isStarred;
        m_labels = message.labels;
        m_toRecipients = message.toAddresses;
        m_ccRecipients = message.ccAddresses;
        Q_EMIT messageChanged();
        Q_EMIT imagesChanged();
        // The banners' scans read the whole body; on a long HTML message they
        // would hold the body back from the web engine, so they run on the
        // pool while the attachments and the assignment are read.
        orvane::Task<BannerDetections> detecting = runOnPool(
            [message, shown = m_bodyHTML] { return detectBanners(message, shown); }, bannerScanThreads());

        const QList<MessageDetailServices::StoredAttachment> stored = co_await services->fetchAttachments(id);
        if (overtaken())
            co_return false;
        m_attachments.clear();
        m_inlineParts.clear();
        for (const auto &row : stored) {
            m_attachments.append({row.id, row.fileName, row.mimeType, row.size, row.isInline});
            if (row.contentID && !row.contentID->isEmpty())
                m_inlineParts.append(row);
        }
        // An assignment that cannot be read shows as none.
        std::optional<MessageAssignment> assignment;
        try {
            assignment = co_await services->fetchAssignment(id);
        } catch (const std::exception &) {
            assignment.reset();
        }
        BannerDetections detections = co_await detecting;
        if (overtaken())
            co_return false;
        m_currentAssignment = std::move(assignment);
        // A body fetched while the scans ran has had its own scan, which
        // found more than the preview shown before it.
        if (m_bannersFromLandedBody)
            Q_EMIT bannersChanged();
        else
            applyBannerDetections(std::move(detections));
        // A thread that cannot be read shows as no thread.
        std::vector<ThreadNode> nodes;
        if (message.threadID && !message.threadID->isEmpty()) {
            try {
                const QList<Message> thread = co_await services->fetchThread(*message.threadID);
                if (thread.size() >= 2)
                    nodes = ThreadBuilder::build(thread);
            } catch (const std::exception &) {
                nodes.clear();
            }
            if (overtaken())
                co_return false;
        }
        m_threadNodes = std::move(nodes);
        Q_EMIT threadNodesChanged();
        m_rawSource = MessageBodyText::syntheticRawSource(message);
        m_showComments = false;
        Q_EMIT messageChanged();
        Q_EMIT showCommentsChanged();
        co_return true;
    } catch (const std::exception &error) {
        if (overtaken())
            co_return false;
        const QString description = errorText(error);
        qCCritical(lcMessageDetailView, "Unhandled error in MessageDetailView: %s",
                   qUtf8Printable(privateValue(description)));
        m_subject = u"Error loading message"_s;
        setBodyHTML(MessageBodyText::loadFailureHTML(description));
        resetTranslationForLoadedBody();
        Q_EMIT messageChanged();
        co_return true;
    }
}

void MessageDetailViewModel::startBodyFetch(const QString &messageID, const QString &accountID)
{
    m_bodyLoadMessageID = messageID;
    m_bodyLoadAccountID = accountID;
    setBodyState(true, std::nullopt);
    const quint64 fetch = ++m_bodyFetchGeneration;
    orvane::detach(fetchMissingBody(messageID, accountID, fetch), u"MessageDetailViewModel.bodyFetch"_s);
}

orvane::Task<> MessageDetailViewModel::fetchMissingBody(QString messageID, QString accountID, quint64 fetch)
{
    QPointer<MessageDetailViewModel> self(this);
    std::shared_ptr<MessageDetailServices> services = m_services;
    auto cancelled = [&] { return !self || fetch != m_bodyFetchGeneration; };
    std::optional<QString> failure;
    try {
        failure = co_await services->fetchBodyOnDemand(messageID, accountID);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    // Whoever cancelled this fetch (a new selection, Retry) has already set
    // the loading flag for what it started.
    if (cancelled())
        co_return;
    if (failure) {
        showLoadedBodyHTML(MessageBodyText::plainTextToHTML(u"(Message could not be loaded)"_s));
        setBodyState(false, failure);
        co_return;
    }
    std::optional<Message> message;
    try {
        message = co_await services->fetchMessage(messageID);
    } catch (const std::exception &) {
        message.reset();
    }
    if (cancelled())
        co_return;
    if (!message) {
        setBodyState(false, m_bodyLoadError);
        co_return;
    }
    showFetchedBody(*message);
    setBodyState(false, m_bodyLoadError);
    co_await findBannersInLandedBody(std::move(*message), fetch);
}

orvane::Task<> MessageDetailViewModel::findBannersInLandedBody(Message message, quint64 fetch)
{
    QPointer<MessageDetailViewModel> self(this);
    BannerDetections detections =
        co_await runOnPool([message, shown = m_originalBodyHTML] { return detectBanners(message, shown); },
                           bannerScanThreads());
    if (!self || fetch != m_bodyFetchGeneration || message.id != m_messageID)
        co_return;
    m_bannersFromLandedBody = true;
    applyBannerDetections(std::move(detections));
}

void MessageDetailViewModel::applyBannerDetections(BannerDetections detections)
{
    m_detectedTrackers = std::move(detections.trackers);
    m_unsubscribeInfo = std::move(detections.unsubscribe);
    m_meetingLinks = std::move(detections.meetingLinks);
    m_extractedEvent = std::move(detections.event);
    Q_EMIT messageChanged();
    Q_EMIT bannersChanged();
}

void MessageDetailViewModel::retryBodyLoad()
{
    const QString messageID = m_bodyLoadMessageID;
    const QString accountID = m_bodyLoadAccountID;
    showLoadedBodyHTML(MessageBodyText::plainTextToHTML(loadingText()));
    setBodyState(true, std::nullopt);
    const quint64 fetch = ++m_bodyFetchGeneration;
    orvane::detach(retryFetch(messageID, accountID, fetch), u"MessageDetailViewModel.retry"_s);
}

orvane::Task<> MessageDetailViewModel::retryFetch(QString messageID, QString accountID, quint64 fetch)
{
    QPointer<MessageDetailViewModel> self(this);
    std::shared_ptr<MessageDetailServices> services = m_services;
    auto cancelled = [&] { return !self || fetch != m_bodyFetchGeneration; };
    std::optional<QString> failure;
    try {
        failure = co_await services->fetchBodyOnDemand(messageID, accountID);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (cancelled())
        co_return;
    const QString unreadable = MessageBodyText::plainTextToHTML(u"(Message could not be loaded)"_s);
    if (failure) {
        showLoadedBodyHTML(unreadable);
        setBodyState(false, failure);
        co_return;
    }
    std::optional<Message> message;
    try {
        message = co_await services->fetchMessage(messageID);
    } catch (const std::exception &) {
        message.reset();
    }
    if (cancelled())
        co_return;
    if (!message) {
        showLoadedBodyHTML(unreadable);
        setBodyState(false, std::nullopt);
        co_return;
    }
    showFetchedBody(*message);
    setBodyState(false, std::nullopt);
    co_await findBannersInLandedBody(std::move(*message), fetch);
}

void MessageDetailViewModel::loadImagesOnce()
{
    m_imagesLoaded = true;
    Q_EMIT imagesChanged();
    if (m_selectedMessageIDs.size() == 1)
        orvane::detach(m_policy.allowImagesForMessage(m_selectedMessageIDs.constFirst()),
                       u"MessageDetailViewModel.allowImages"_s);
}

void MessageDetailViewModel::trustSenderAndShowImages()
{
    m_policy.trustSender(m_fromEmail);
    m_imagesLoaded = true;
    Q_EMIT imagesChanged();
}

void MessageDetailViewModel::scheduleMarkAsRead(const QString &id)
{
    bool ok = false;
    const std::optional<QVariant> stored = m_defaults.object(u"general.markAsReadDelay"_s);
    double seconds = stored ? stored->toDouble(&ok) : 1.5;
    if (stored && !ok)
        seconds = 1.5;
    m_markReadID = id;
    m_markReadTimer.start(int(std::max(0.0, seconds) * 1000));
}

} // namespace orvane

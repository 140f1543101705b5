#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"

#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AIKeyPresence.h"
#include "OrvaneDomain/App/MessageSelection.h"
#include "OrvaneDomain/App/StarUpdates.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneUI/MessageDetail/MessageBodyText.h"
#include "OrvaneUI/Support/UserDefaultsWatcher.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QPointer>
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

// The message's account, or nothing when it cannot be read (the pane shows
// the message without the account's details).
orvane::Task<std::optional<Account>> readAccount(std::shared_ptr<MessageDetailServices> services, QString accountID)
{
    try {
        co_return co_await services->fetchAccount(accountID);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

} // namespace

MessageDetailViewModel::MessageDetailViewModel(QObject *parent)
    : MessageDetailViewModel(std::make_shared<RepositoryMessageDetailServices>(nullptr, nullptr),
                             UserDefaults::standard(), parent)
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
    m_header = std::make_unique<MessageHeaderModel>(*this);
    m_banners = std::make_unique<MessageBannersModel>(*this);
    m_body = std::make_unique<MessageBodyModel>(*this);
    m_attachments = std::make_unique<MessageAttachmentsModel>(*this);
    m_thread = std::make_unique<MessageThreadModel>(*this);
    m_markReadTimer.setSingleShot(true);
    // A coarse timer may end a 1.5 s delay 75 ms early.
    m_markReadTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_markReadTimer, &QTimer::timeout, this, [this] {
        orvane::detach(
            [](std::shared_ptr<MessageDetailServices> services, QString id,
               std::function<void(QString, MessageFlag, bool, QString)> mirrorFlag) -> orvane::Task<> {
                try {
                    co_await services->markRead(id);
                } catch (const std::exception &error) {
                    qCCritical(lcMessageDetailView, "Unhandled error in MessageDetailView+Banners: %s",
                               qUtf8Printable(errorText(error)));
                    co_return;
                }
                // The server learns the seen flag only once the row has it;
                // the program keeps the task, so its end can stop it.
                if (mirrorFlag)
                    mirrorFlag(id, MessageFlag::read, true, u"MessageDetailViewModel server seen flag"_s);
            }(m_services, m_markReadID, m_viewServices.mirrorFlag),
            u"MessageDetailViewModel.markRead"_s);
    });
    m_toolbar = std::make_unique<MessageToolbarModel>(*this);
}

MessageDetailViewModel::~MessageDetailViewModel() = default;

void MessageDetailViewModel::useServices(ViewServices services)
{
    m_servicesLink = std::make_unique<QObject>();
    m_viewServices = std::move(services);
    // The engine's language-model client, address book and calendars,
    // unless the pane's services came with their own.
    if (!m_services->ai)
        m_services->ai = m_viewServices.aiClient;
    if (!m_services->addressBook)
        m_services->addressBook = m_viewServices.addressBook;
    if (!m_services->calendar)
        m_services->calendar = m_viewServices.calendar;
    if (m_repositoryServices)
        m_repositoryServices->setRepository(m_viewServices.repository);
    QObject *link = m_servicesLink.get();
    // A label, star or pin put on or taken off the shown message from
    // elsewhere (the list's row menu, the triage panel, another process)
    // shows in its header at once.
    if (MessageChanges *changes = m_viewServices.messageChanges) {
        connect(changes, &MessageChanges::messagesChanged, link,
                [this](const QStringList &ids, const QStringList &columns) {
                    const bool marks = columns.contains(u"labels"_s) || columns.contains(u"isStarred"_s)
                        || columns.contains(u"isPinned"_s);
                    if (!m_messageID.isEmpty() && marks && ids.contains(m_messageID))
                        orvane::detach(reloadMarks(m_messageID, m_selectionGeneration),
                                       u"MessageDetailViewModel.marks"_s);
                });
    }
    if (MessageSelection *selection = m_viewServices.selection) {
        connect(selection, &MessageSelection::messageIDsChanged, link, [this] { followSelection(); });
        connect(selection, &MessageSelection::folderPathChanged, link, [this] { followSelection(); });
        // A read state the user set by hand (a key, a menu, the palette)
        // is not undone when the mark-as-read's delay ends.
        connect(selection, &MessageSelection::readStateSetByHand, link, [this](const QSet<QString> &ids) {
            if (ids.contains(m_markReadID))
                cancelMarkAsRead();
        });
        NotificationCenter::defaultCenter().addObserver(
            QString(orvShowRawSource), link, [this](const Notification &note) { showRawSourceOf(note.object.toString()); });
    }
    if (StarUpdates *stars = m_viewServices.starUpdates)
        connect(stars, &StarUpdates::starsChanged, link, [this] { followSelection(); });
    if (m_viewServices.accountManager)
        setAccountManager(m_viewServices.accountManager);
    m_toolbar->followKeys(m_viewServices.aiKeys, link);
    followSelection();
    Q_EMIT m_toolbar->toolbarSwitchesChanged();
}

// The folder goes first: the image decision of the selection's load reads it.
void MessageDetailViewModel::followSelection()
{
    if (!m_viewServices.selection)
        return;
    setSelectedFolderPath(m_viewServices.selection->folderPath());
    if (m_viewServices.starUpdates)
        setStarUpdateToken(m_viewServices.starUpdates->starsMap());
    QStringList ids(m_viewServices.selection->messageIDs().cbegin(), m_viewServices.selection->messageIDs().cend());
    ids.sort();
    setSelectedMessageIDs(ids);
}

void MessageDetailViewModel::showRawSourceOf(const QString &id)
{
    // Asked of the window whose selection is that message; a pane following
    // another window's selection shows something else.
    if (id.isEmpty() || m_viewServices.selection->messageIDs() != QSet<QString>{id})
        return;
    m_rawSourceWanted = id;
    openWantedRawSource();
}

void MessageDetailViewModel::openWantedRawSource()
{
    if (m_rawSourceWanted.isEmpty() || m_rawSourceWanted != m_rawSourceID
        || m_selectedMessageIDs != QStringList{m_rawSourceWanted})
        return;
    m_rawSourceWanted.clear();
    m_header->setShowRawSource(true);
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
    m_header->m_isStarred = token.value(m_selectedMessageIDs.constFirst()).toBool();
    Q_EMIT messageChanged();
}

void MessageDetailViewModel::setSelectedFolderPath(const QString &path)
{
    if (m_selectedFolderPath == path)
        return;
    m_selectedFolderPath = path;
    Q_EMIT selectedFolderPathChanged();
    Q_EMIT m_body->imagesChanged();
}

void MessageDetailViewModel::setSelectedMessageIDs(const QStringList &ids)
{
    if (m_selectedMessageIDs == ids)
        return;
    m_selectedMessageIDs = ids;
    // The source asked for belongs to the message then selected.
    if (ids != QStringList{m_rawSourceWanted})
        m_rawSourceWanted.clear();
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

int MessageDetailViewModel::textSize() const
{
    return int(m_defaults.integerValue(prefkeys::generalTextSize).value_or(14));
}

orvane::Task<> MessageDetailViewModel::runSelection(quint64 generation)
{
    QPointer<MessageDetailViewModel> self(this);
    m_markReadTimer.stop();
    m_body->cancelFetch();
    // Until this selection's body is set, the one held is the message
    // before's.
    m_body->setAwaitingBody(true);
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
    std::optional<QByteArray> picture = co_await services->senderPicture(m_header->fromEmail());
    if (!self || generation != m_selectionGeneration)
        co_return;
    m_header->setSenderContactImage(std::move(picture));
    bool allowed = m_policy.shouldLoadImages(id, m_header->fromEmail(), m_selectedFolderPath, m_header->labels());
    if (!m_body->isUnsafeFolder()) {
        const bool stored = co_await m_services->remoteImagesLoaded(id);
        if (!self || generation != m_selectionGeneration)
            co_return;
        allowed = stored || allowed;
    }
    // Only ever a widening: the policy's answer was given when the body was
    // shown, and "Load Images" pressed meanwhile must stay pressed.
    if (allowed && !m_body->imagesLoadedForCurrentMessage())
        m_body->setImagesLoaded(true);
    scheduleMarkAsRead(id);
    Q_EMIT selectionLoaded(id);
}

orvane::Task<> MessageDetailViewModel::reloadMarks(QString id, quint64 generation)
{
    QPointer<MessageDetailViewModel> self(this);
    std::shared_ptr<MessageDetailServices> services = m_services;
    std::optional<Message> found;
    try {
        found = co_await services->fetchMessage(id);
    } catch (const std::exception &error) {
        qCWarning(lcMessageDetailView, "Labels and marks not read again: %s", qUtf8Printable(errorText(error)));
        co_return;
    }
    if (!self || !found || generation != m_selectionGeneration || m_messageID != id)
        co_return;
    if (m_header->m_labels == found->labels && m_header->m_isStarred == found->isStarred
        && m_header->m_isPinned == found->isPinned)
        co_return;
    m_header->m_labels = found->labels;
    m_header->m_isStarred = found->isStarred;
    m_header->m_isPinned = found->isPinned;
    Q_EMIT messageChanged();
}

orvane::Task<bool> MessageDetailViewModel::loadMessage(QString id, quint64 generation)
{
    QPointer<MessageDetailViewModel> self(this);
    std::shared_ptr<MessageDetailServices> services = m_services;
    auto overtaken = [&] { return !self || generation != m_selectionGeneration; };
    MessageHeaderModel &header = *m_header;
    MessageBannersModel &banners = *m_banners;
    MessageBodyModel &body = *m_body;
    try {
        const std::optional<Message> found = co_await services->fetchMessage(id);
        if (overtaken())
            co_return false;
        if (!found)
            co_return true;
        const Message &message = *found;
        m_messageID = message.id;
        m_accountID = message.accountID;
        header.m_subject = message.subject.value_or(u"(No Subject)"_s);
        // The account is read while the message is shown: the header and
        // the body need nothing of it, and what does (downloads, the thread)
        // comes after it.
        orvane::Task<std::optional<Account>> accountRead = readAccount(services, message.accountID);
        if (m_account && m_account->id != message.accountID)
            m_account.reset();
        header.m_fromName = message.fromName.value_or(message.fromAddress);
        const bool otherSender = header.m_fromEmail != message.fromAddress;
        header.m_fromEmail = message.fromAddress;
        if (otherSender)
            header.setSenderContactImage(std::nullopt);
        header.m_date = message.date;
        m_thread->m_currentThreadID = message.threadID.value_or(message.id);
        body.m_currentMessageBodyText = message.bodyText.value_or(message.snippet.value_or(QString()));
        banners.m_pgpMessageID.clear();
        banners.m_pgpStep = MessageBannersModel::PGPStep::none;
        banners.startPGPVerification();

        banners.m_fromLandedBody = false;
        header.m_isPinned = message.isPinned;
        header.m_isStarred = message.isStarred;
        header.m_labels = message.labels;
        header.m_toRecipients = message.toAddresses;
        header.m_ccRecipients = message.ccAddresses;
        // With the header: "View Raw Source" reads it as soon as the header
        // is up, and a later read that fails leaves the header showing this
        // message.
        header.m_rawSource = MessageBodyText::syntheticRawSource(message);
        m_rawSourceID = message.id;
        // The previous message's permission must not reach this body: what
        // the policy allows at once is decided before the body is shown, and
        // the stored per-message permission can only widen it once it is read.
        body.m_imagesLoaded =
            m_policy.shouldLoadImages(message.id, message.fromAddress, m_selectedFolderPath, message.labels);
        if (const std::optional<QString> stored = MessageBodyText::storedBodyHTML(message)) {
            body.setBodyHTML(*stored);
        } else {
            body.setBodyHTML(MessageBodyText::plainTextToHTML(
                MessageBodyText::cleanSnippet(message.snippet).value_or(MessageBodyModel::loadingText())));
            body.startFetch(message.id, message.accountID);
        }
        // The previous message's banners go at once; this one's come back
        // from the scans below.
        banners.clearForNewMessage();
        body.resetTranslationForLoadedBody();
        // The body is handed on first: its page's load starts here, and the
        // header's and banners' bindings and layout run while the engine
        // asks for it, not before. No frame is drawn in between, so the
        // header never shows another message than the body's.
        Q_EMIT body.imagesChanged();
        body.setAwaitingBody(false);
        banners.resetActions();
        Q_EMIT messageChanged();
        // The banners' scans read the whole body; on a long HTML message they
        // would hold the body back from the web engine, so they run on the
        // pool while the attachments and the assignment are read.
        orvane::Task<MessageBannersModel::Detections> detecting = MessageBannersModel::scan(message, body.bodyHTML());

        // Read into a local: the pane may be gone when the read returns.
        std::optional<Account> account = co_await std::move(accountRead);
        if (!self)
            co_return false;
        m_account = std::move(account);
        if (overtaken())
            co_return false;

        const QList<MessageDetailServices::StoredAttachment> stored = co_await services->fetchAttachments(id);
        if (overtaken())
            co_return false;
        m_attachments->setStored(stored);
        // An assignment that cannot be read shows as none.
        std::optional<MessageAssignment> assignment;
        try {
            assignment = co_await services->fetchAssignment(id);
        } catch (const std::exception &) {
            assignment.reset();
        }
        MessageBannersModel::Detections detections = co_await detecting;
        if (overtaken())
            co_return false;
        banners.m_currentAssignment = std::move(assignment);
        // A body fetched while the scans ran has had its own scan, which
        // found more than the preview shown before it.
        if (banners.m_fromLandedBody)
            Q_EMIT banners.bannersChanged();
        else
            banners.apply(std::move(detections));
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
        m_thread->m_threadNodes = std::move(nodes);
        Q_EMIT m_thread->threadNodesChanged();
        m_thread->m_showComments = false;
        Q_EMIT messageChanged();
        Q_EMIT m_thread->showCommentsChanged();
        openWantedRawSource();
        co_return true;
    } catch (const std::exception &error) {
        if (overtaken())
            co_return false;
        const QString description = errorText(error);
        qCCritical(lcMessageDetailView, "Unhandled error in MessageDetailView: %s",
                   qUtf8Printable(privateValue(description)));
        m_header->m_subject = u"Error loading message"_s;
        m_body->setBodyHTML(MessageBodyText::loadFailureHTML(description));
        m_body->resetTranslationForLoadedBody();
        Q_EMIT messageChanged();
        m_body->setAwaitingBody(false);
        co_return true;
    }
}

void MessageDetailViewModel::scheduleMarkAsRead(const QString &id)
{
    bool ok = false;
    const std::optional<QVariant> stored = m_defaults.object(prefkeys::generalMarkAsReadDelay);
    double seconds = stored ? stored->toDouble(&ok) : 1.5;
    if (stored && !ok)
        seconds = 1.5;
    m_markReadID = id;
    m_markReadTimer.start(int(std::max(0.0, seconds) * 1000));
}

} // namespace orvane

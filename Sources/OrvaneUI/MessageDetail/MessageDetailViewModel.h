#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/Detection/ExtractedCalendarEvent.h"
#include "OrvaneDomain/Security/EncryptionTypes.h"
#include "OrvaneDomain/Security/TrackingPixelDetector.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneDomain/Threading/ThreadBuilder.h"
#include "OrvaneIntegration/System/MeetingLinkDetector.h"
#include "OrvaneUI/MessageDetail/MessageDetailRecords.h"
#include "OrvaneUI/MessageDetail/MessageDetailServices.h"
#include "OrvaneUI/MessageDetail/MessageExport.h"
#include "OrvaneDomain/Security/RemoteImagePolicy.h"
#include "OrvaneUI/MessageDetail/UnsubscribeInfo.h"

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class AccountManager;
class AppState;
class UserDefaults;
enum class UserFeatureFlag;
class UserDefaultsWatcher;

// The reading pane's state: what it shows for the selection it is given
// (nothing, one message, several), the selected message's fields and body,
// the on-demand body fetch with its error and Retry, and the remote-image
// decision with its two actions. Every selection change starts a new load;
// a load or fetch that a newer selection overtook writes nothing more.
// Given the application state, the pane follows its selection, folder, star
// changes and account manager, and the seen flag it sets on a message is
// mirrored to the server through the state's propagation.
class MessageDetailViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QObject *appState READ appStateObject WRITE setAppStateObject NOTIFY appStateChanged)
    Q_PROPERTY(QStringList selectedMessageIDs READ selectedMessageIDs WRITE setSelectedMessageIDs NOTIFY
                   selectedMessageIDsChanged)
    Q_PROPERTY(QString selectedFolderPath READ selectedFolderPath WRITE setSelectedFolderPath NOTIFY
                   selectedFolderPathChanged)
    Q_PROPERTY(orvane::AccountManager *accountManager READ accountManager WRITE setAccountManager NOTIFY
                   accountManagerChanged)
    // The application state's map of message id to starred flag: a change
    // for the shown message updates its star.
    Q_PROPERTY(QVariantMap starUpdateToken READ starUpdateToken WRITE setStarUpdateToken NOTIFY starUpdateTokenChanged)
    Q_PROPERTY(QString contentState READ contentState NOTIFY selectedMessageIDsChanged)
    Q_PROPERTY(QString messageID READ messageID NOTIFY messageChanged)
    Q_PROPERTY(QString accountID READ accountID NOTIFY messageChanged)
    Q_PROPERTY(QString subject READ subject NOTIFY messageChanged)
    Q_PROPERTY(QString fromName READ fromName NOTIFY messageChanged)
    Q_PROPERTY(QString fromEmail READ fromEmail NOTIFY messageChanged)
    // The message's plain body text (its preview while none is stored).
    Q_PROPERTY(QString bodyText READ currentMessageBodyText NOTIFY messageChanged)
    Q_PROPERTY(QStringList toRecipients READ toRecipients NOTIFY messageChanged)
    Q_PROPERTY(QStringList ccRecipients READ ccRecipients NOTIFY messageChanged)
    Q_PROPERTY(QDateTime date READ date NOTIFY messageChanged)
    Q_PROPERTY(QStringList labels READ labels NOTIFY messageChanged)
    Q_PROPERTY(bool isPinned READ isPinned NOTIFY messageChanged)
    Q_PROPERTY(bool isStarred READ isStarred NOTIFY messageChanged)
    Q_PROPERTY(QString rawSource READ rawSource NOTIFY messageChanged)
    Q_PROPERTY(QVariantList attachments READ attachmentsVariant NOTIFY messageChanged)
    Q_PROPERTY(int detectedTrackerCount READ detectedTrackerCount NOTIFY messageChanged)
    Q_PROPERTY(QVariantList meetingLinks READ meetingLinksVariant NOTIFY messageChanged)
    Q_PROPERTY(bool hasUnsubscribe READ hasUnsubscribe NOTIFY messageChanged)
    Q_PROPERTY(QString bodyHTML READ bodyHTML NOTIFY bodyHTMLChanged)
    Q_PROPERTY(bool isLoadingBody READ isLoadingBody NOTIFY bodyStateChanged)
    Q_PROPERTY(QString bodyLoadError READ bodyLoadErrorText NOTIFY bodyStateChanged)
    Q_PROPERTY(bool showBodyLoadError READ showBodyLoadError NOTIFY bodyStateChanged)
    Q_PROPERTY(bool hasReadReceiptRequest READ hasReadReceiptRequest NOTIFY bodyHTMLChanged)
    Q_PROPERTY(QString hoveredLinkURL READ hoveredLinkURL WRITE setHoveredLinkURL NOTIFY hoveredLinkURLChanged)
    Q_PROPERTY(bool imagesLoadedForCurrentMessage READ imagesLoadedForCurrentMessage NOTIFY imagesChanged)
    Q_PROPERTY(bool isUnsafeFolder READ isUnsafeFolder NOTIFY imagesChanged)
    Q_PROPERTY(bool blockRemoteImages READ blockRemoteImages NOTIFY imagesChanged)
    // The "Remote images are blocked" banner: images are blocked and the
    // body names some that "Load Images" would show.
    Q_PROPERTY(bool showsRemoteImagesBanner READ showsRemoteImagesBanner NOTIFY imagesChanged)
    // The body names images over plain http, which are never loaded.
    Q_PROPERTY(bool hasInsecureImages READ hasInsecureImages NOTIFY imagesChanged)
    // Whether the body area shows the conversation as a reply tree.
    Q_PROPERTY(bool showsThreadTree READ showsThreadTree NOTIFY threadNodesChanged)
    Q_PROPERTY(int textSize READ textSize NOTIFY settingsChanged)
    Q_PROPERTY(bool blockTrackingPixels READ blockTrackingPixels NOTIFY settingsChanged)
    Q_PROPERTY(QString currentThreadID READ currentThreadID NOTIFY messageChanged)
    Q_PROPERTY(bool teamCommentsEnabled READ teamCommentsEnabled NOTIFY showCommentsChanged)
    Q_PROPERTY(bool showComments READ showComments WRITE setShowComments NOTIFY showCommentsChanged)
    Q_PROPERTY(bool showsComments READ showsComments NOTIFY showCommentsChanged)

    // The banners above the body (MessageDetailViewModelBanners.cpp).
    Q_PROPERTY(bool hasTrackers READ hasTrackers NOTIFY messageChanged)
    // OpenPGP: "" (neither encrypted nor signed), "encrypted", "decrypting",
    // "decrypted", "failed" (decryption), "verifying" or "verified".
    Q_PROPERTY(QString pgpState READ pgpState NOTIFY messageChanged)
    Q_PROPERTY(QString pgpBannerText READ pgpBannerText NOTIFY messageChanged)
    // The shown signature's verdict: "", "good", "bad", "unknownKey" or "unchecked".
    Q_PROPERTY(QString pgpVerdict READ pgpVerdict NOTIFY messageChanged)
    Q_PROPERTY(QString trackingText READ trackingText NOTIFY settingsChanged)
    Q_PROPERTY(QString trackingButtonText READ trackingButtonText NOTIFY settingsChanged)
    Q_PROPERTY(bool isUnsubscribing READ isUnsubscribing NOTIFY bannersChanged)
    // "", "success", "openedInBrowser" or "failed", and the label it shows.
    Q_PROPERTY(QString unsubscribeResultKind READ unsubscribeResultKind NOTIFY bannersChanged)
    Q_PROPERTY(QString unsubscribeResultText READ unsubscribeResultText NOTIFY bannersChanged)
    Q_PROPERTY(bool hasExtractedEvent READ hasExtractedEvent NOTIFY messageChanged)
    Q_PROPERTY(QString eventTitle READ eventTitle NOTIFY messageChanged)
    Q_PROPERTY(bool eventHasStart READ eventHasStart NOTIFY messageChanged)
    Q_PROPERTY(QString eventWeekday READ eventWeekday NOTIFY messageChanged)
    Q_PROPERTY(QString eventDayOfMonth READ eventDayOfMonth NOTIFY messageChanged)
    Q_PROPERTY(QString eventTimeText READ eventTimeText NOTIFY messageChanged)
    Q_PROPERTY(QString eventDayText READ eventDayText NOTIFY messageChanged)
    Q_PROPERTY(QString eventLocation READ eventLocation NOTIFY messageChanged)
    // "idle", "saving", "saved" or "failed", with the failure's text.
    Q_PROPERTY(QString calendarSaveState READ calendarSaveState NOTIFY bannersChanged)
    Q_PROPERTY(QString calendarSaveFailure READ calendarSaveFailure NOTIFY bannersChanged)
    Q_PROPERTY(QColor bannerAccent READ bannerAccent CONSTANT)
    Q_PROPERTY(bool hasAssignment READ hasAssignment NOTIFY bannersChanged)
    Q_PROPERTY(bool assignmentHeld READ assignmentHeld NOTIFY bannersChanged)
    Q_PROPERTY(QString assignmentText READ assignmentText NOTIFY bannersChanged)
    Q_PROPERTY(QString assignmentStatusText READ assignmentStatusText NOTIFY bannersChanged)
    Q_PROPERTY(QString assignmentNote READ assignmentNote NOTIFY bannersChanged)
    // The message has more parts than the pane lists one by one: the rest
    // is among its attachments as one entity, offered whole.
    Q_PROPERTY(bool hasUnlistedParts READ hasUnlistedParts NOTIFY messageChanged)
    Q_PROPERTY(QString unlistedPartsText READ unlistedPartsText CONSTANT)

    // Translation, meeting notes and reading aloud (MessageDetailViewModelTranslation.cpp).
    Q_PROPERTY(bool isTranslated READ isTranslated NOTIFY translationChanged)
    Q_PROPERTY(QString targetTranslationLanguage READ targetTranslationLanguage WRITE setTargetTranslationLanguage
                   NOTIFY translationChanged)
    Q_PROPERTY(QStringList translationLanguages READ translationLanguages CONSTANT)
    Q_PROPERTY(bool isGeneratingMeetingNotes READ isGeneratingMeetingNotes NOTIFY meetingNotesChanged)
    Q_PROPERTY(bool isReadingAloud READ isReadingAloud NOTIFY readAloudChanged)

    // --- The message header and the raw-source sheet (MessageDetailViewModelHeader.cpp).
    Q_PROPERTY(bool isHeaderExpanded READ isHeaderExpanded WRITE setHeaderExpanded NOTIFY headerChanged)
    Q_PROPERTY(bool showContactCard READ showContactCard WRITE setShowContactCard NOTIFY headerChanged)
    Q_PROPERTY(bool attachmentsExpanded READ attachmentsExpanded WRITE setAttachmentsExpanded NOTIFY headerChanged)
    Q_PROPERTY(bool showAttachmentPopover READ showAttachmentPopover WRITE setShowAttachmentPopover NOTIFY
                   headerChanged)
    Q_PROPERTY(bool showRawSource READ showRawSource WRITE setShowRawSource NOTIFY headerChanged)
    Q_PROPERTY(double detailPaneWidth READ detailPaneWidth WRITE setDetailPaneWidth NOTIFY headerChanged)
    Q_PROPERTY(QStringList displayLabels READ displayLabels NOTIFY messageChanged)
    Q_PROPERTY(QVariantList toRecipientEntries READ toRecipientEntries NOTIFY messageChanged)
    Q_PROPERTY(QVariantList ccRecipientEntries READ ccRecipientEntries NOTIFY messageChanged)
    Q_PROPERTY(QString recipientSummary READ recipientSummary NOTIFY messageChanged)
    Q_PROPERTY(QString headerDateText READ headerDateText NOTIFY messageChanged)
    Q_PROPERTY(int avatarPaletteIndex READ avatarPaletteIndex NOTIFY messageChanged)
    Q_PROPERTY(QString avatarInitial READ avatarInitial NOTIFY messageChanged)
    Q_PROPERTY(QString senderAvatarSource READ senderAvatarSource NOTIFY senderPictureChanged)
    Q_PROPERTY(QString attachmentsToolTip READ attachmentsToolTip NOTIFY headerChanged)
    Q_PROPERTY(QString attachmentsAccessibleName READ attachmentsAccessibleName NOTIFY headerChanged)
    Q_PROPERTY(int subjectFontSize READ subjectFontSize NOTIFY settingsChanged)
    Q_PROPERTY(int senderNameFontSize READ textSize NOTIFY settingsChanged)
    Q_PROPERTY(int secondaryFontSize READ secondaryFontSize NOTIFY settingsChanged)
    Q_PROPERTY(int detailAddressFontSize READ detailAddressFontSize NOTIFY settingsChanged)
    Q_PROPERTY(int chipFontSize READ chipFontSize NOTIFY settingsChanged)
    // --- The toolbar row and its More Actions menu (MessageDetailViewModelToolbar.cpp).
    // The stored arrangement "toolbar.messageItems", and the items the row
    // shows from it (raw values; a flexible space reads as a separator).
    Q_PROPERTY(QString toolbarItemsString READ toolbarItemsString WRITE setToolbarItemsString NOTIFY
                   toolbarItemsStringChanged)
    Q_PROPERTY(QStringList toolbarItems READ toolbarItemValues NOTIFY toolbarItemsStringChanged)
    Q_PROPERTY(bool showSnooze READ showSnooze WRITE setShowSnooze NOTIFY showSnoozeChanged)
    // Translate and Meeting Notes: the user's switch and a stored AI key.
    Q_PROPERTY(bool offersTranslation READ offersTranslation NOTIFY toolbarSwitchesChanged)
    Q_PROPERTY(bool offersMeetingNotes READ offersMeetingNotes NOTIFY toolbarSwitchesChanged)
    Q_PROPERTY(bool looksMeetingRelated READ looksMeetingRelated NOTIFY messageChanged)
    // The toolbar customization panel (MessageDetailViewModelCustomization.cpp).
    Q_PROPERTY(bool showToolbarCustomization READ showToolbarCustomization WRITE setShowToolbarCustomization NOTIFY
                   showToolbarCustomizationChanged)

public:
    explicit MessageDetailViewModel(QObject *parent = nullptr);
    MessageDetailViewModel(std::shared_ptr<MessageDetailServices> services, UserDefaults &defaults,
                           QObject *parent = nullptr);
    ~MessageDetailViewModel() override;

    QObject *appStateObject() const;
    void setAppStateObject(QObject *state);
    void setAppState(AppState *state);

    QStringList selectedMessageIDs() const { return m_selectedMessageIDs; }
    void setSelectedMessageIDs(const QStringList &ids);
    QString selectedFolderPath() const { return m_selectedFolderPath; }
    void setSelectedFolderPath(const QString &path);
    AccountManager *accountManager() const { return m_accountManager; }
    void setAccountManager(AccountManager *manager);
    QVariantMap starUpdateToken() const { return m_starUpdateToken; }
    void setStarUpdateToken(const QVariantMap &token);

    // "empty", "single" or "multiple".
    QString contentState() const;
    QString messageID() const { return m_messageID; }
    QString accountID() const { return m_accountID; }
    QString subject() const { return m_subject; }
    QString fromName() const { return m_fromName; }
    QString fromEmail() const { return m_fromEmail; }
    QStringList toRecipients() const { return m_toRecipients; }
    QStringList ccRecipients() const { return m_ccRecipients; }
    QDateTime date() const { return m_date; }
    QStringList labels() const { return m_labels; }
    bool isPinned() const { return m_isPinned; }
    bool isStarred() const { return m_isStarred; }
    QString rawSource() const { return m_rawSource; }
    const QList<AttachmentItem> &attachments() const { return m_attachments; }
    QVariantList attachmentsVariant() const;
    // The stored attachments of the shown message with a Content-ID, for the
    // body's cid: images.
    const QList<MessageDetailServices::StoredAttachment> &inlineParts() const { return m_inlineParts; }
    const std::optional<Account> &selectedMessageAccount() const { return m_account; }
    // The reply trees of the shown message's thread; empty unless the thread
    // holds at least two stored messages.
    const std::vector<ThreadNode> &threadNodes() const { return m_threadNodes; }
    bool showsThreadTree() const;
    int detectedTrackerCount() const { return int(m_detectedTrackers.size()); }
    // The meeting links of the stored bodies, text first.
    const QList<DetectedMeetingLink> &meetingLinks() const { return m_meetingLinks; }
    // Each as {id, provider, displayName, iconName, url}.
    QVariantList meetingLinksVariant() const;
    const std::optional<UnsubscribeInfo> &unsubscribeInfo() const { return m_unsubscribeInfo; }
    bool hasUnsubscribe() const { return m_unsubscribeInfo.has_value(); }
    QString bodyHTML() const { return m_bodyHTML; }
    QString originalBodyHTML() const { return m_originalBodyHTML; }
    QString currentMessageBodyText() const { return m_currentMessageBodyText; }
    bool isLoadingBody() const { return m_isLoadingBody; }
    std::optional<QString> bodyLoadError() const { return m_bodyLoadError; }
    QString bodyLoadErrorText() const { return m_bodyLoadError.value_or(QString()); }
    bool showBodyLoadError() const { return m_bodyLoadError.has_value() && !m_isLoadingBody; }
    bool hasReadReceiptRequest() const;
    QString hoveredLinkURL() const { return m_hoveredLinkURL; }
    void setHoveredLinkURL(const QString &url);
    bool imagesLoadedForCurrentMessage() const { return m_imagesLoaded; }
    bool isUnsafeFolder() const;
    // Whether the body renderer blocks network images, and the banner shows.
    bool blockRemoteImages() const;
    bool showsRemoteImagesBanner() const { return blockRemoteImages() && m_bodyHasSecureImages; }
    bool hasInsecureImages() const { return m_bodyHasInsecureImages; }
    int textSize() const;
    bool blockTrackingPixels() const;
    RemoteImagePolicy &remoteImagePolicy() { return m_policy; }
    std::shared_ptr<MessageDetailServices> sharedServices() const { return m_services; }
    MessageDetailServices &services() { return *m_services; }

    // The thread the shown message belongs to: the key of its comments.
    QString currentThreadID() const { return m_currentThreadID; }
    // The user's "team_comments" switch, read at every question.
    bool teamCommentsEnabled() const;
    // The pane's comments toggle; every message shown starts with it off.
    bool showComments() const { return m_showComments; }
    void setShowComments(bool show);
    // The comments show below the body: the toggle, the switch and a thread.
    bool showsComments() const;

    // --- Read, pin and labels.
    // The pin of the one selected message: flipped at once, back when the
    // store refuses.
    orvane::Task<> togglePin();
    // Stores the removal of a label already taken out of labels(); puts it
    // back at the end when the store refuses.
    orvane::Task<> persistLabelRemoval(QString label);
    Q_INVOKABLE void startTogglePin();
    // Takes every chip of that name out at once, then stores the removal.
    Q_INVOKABLE void removeLabel(const QString &label);

    // --- Banners. Each action keeps the message it began for: once another
    // message is shown it writes nothing into the pane.
    const QList<DetectedTracker> &detectedTrackers() const { return m_detectedTrackers; }
    bool hasTrackers() const { return !m_detectedTrackers.isEmpty(); }
    QString trackingText() const;
    bool hasUnlistedParts() const;
    static QString unlistedPartsText();
    QString trackingButtonText() const;
    Q_INVOKABLE void joinMeeting(int index);
    Q_INVOKABLE void toggleBlockTrackingPixels();
    QString pgpState() const;
    QString pgpBannerText() const;
    QString pgpVerdict() const;
    // Decrypts the message on display through the encryption manager and
    // shows its content; the decrypted text is kept in the pane only.
    Q_INVOKABLE void decryptMessage();

    bool isUnsubscribing() const { return m_isUnsubscribing; }
    const std::optional<UnsubscribeResultState> &unsubscribeResult() const { return m_unsubscribeResult; }
    QString unsubscribeResultKind() const;
    QString unsubscribeResultText() const;
    orvane::Task<> performUnsubscribe();
    Q_INVOKABLE void startUnsubscribe();

    const std::optional<ExtractedCalendarEvent> &extractedEvent() const { return m_extractedEvent; }
    bool hasExtractedEvent() const { return m_extractedEvent.has_value(); }
    QString eventTitle() const;
    bool eventHasStart() const;
    QString eventWeekday() const;
    QString eventDayOfMonth() const;
    QString eventTimeText() const;
    QString eventDayText() const;
    QString eventLocation() const;
    const CalendarSaveStatus &calendarSaveStatus() const { return m_calendarSaveStatus; }
    QString calendarSaveState() const;
    QString calendarSaveFailure() const { return m_calendarSaveStatus.failure; }
    static QColor bannerAccent();
    // "Mon, Jan 5" and "9:00 AM", English whatever the user's language.
    static QString bannerDayText(const QDateTime &when);
    static QString bannerTimeText(const QDateTime &when);
    orvane::Task<> addEventToCalendar(ExtractedCalendarEvent event);
    Q_INVOKABLE void startAddEvent();
    Q_INVOKABLE void openInCalendarApp();

    const std::optional<MessageAssignment> &currentAssignment() const { return m_currentAssignment; }
    bool hasAssignment() const { return m_currentAssignment.has_value(); }
    bool assignmentHeld() const;
    QString assignmentText() const;
    QString assignmentStatusText() const;
    QString assignmentNote() const;
    // "in_progress" reads "In Progress".
    static QString statusText(AssignmentStatus status);
    orvane::Task<> claimMessage(MessageAssignment assignment);
    orvane::Task<> setAssignmentStatus(MessageAssignment assignment, AssignmentStatus status);
    orvane::Task<> releaseMessage(MessageAssignment assignment);
    Q_INVOKABLE void claim();
    Q_INVOKABLE void markResolved();
    Q_INVOKABLE void release();

    Q_INVOKABLE void loadImagesOnce();
    Q_INVOKABLE void trustSenderAndShowImages();
    Q_INVOKABLE void retryBodyLoad();
    // "Export as EML..." (the stored record as a file) and "Save As..." (the
    // HTML the pane holds): each asks for a place through saveFileRequested,
    // answered by chooseSaveFile or cancelSaveFile with the request's number.
    Q_INVOKABLE void exportEML();
    Q_INVOKABLE void saveBodyAs();
    Q_INVOKABLE void chooseSaveFile(int request, const QUrl &file);
    Q_INVOKABLE void cancelSaveFile(int request);

    // --- The message header and the raw-source sheet. The header changes
    // only its own flags and the labels; the sheet only showRawSource.
    bool isHeaderExpanded() const { return m_isHeaderExpanded; }
    void setHeaderExpanded(bool expanded);
    bool showContactCard() const { return m_showContactCard; }
    void setShowContactCard(bool show);
    bool attachmentsExpanded() const { return m_attachmentsExpanded; }
    void setAttachmentsExpanded(bool expanded);
    bool showAttachmentPopover() const { return m_showAttachmentPopover; }
    void setShowAttachmentPopover(bool show);
    bool showRawSource() const { return m_showRawSource; }
    void setShowRawSource(bool show);
    double detailPaneWidth() const { return m_detailPaneWidth; }
    void setDetailPaneWidth(double width);
    // The chips: the labels without "CATEGORY_" ones and the system labels.
    QStringList displayLabels() const;
    // Each recipient as {name, email}; a stored recipient is its address only.
    QVariantList toRecipientEntries() const;
    QVariantList ccRecipientEntries() const;
    // The names of the To recipients joined by ", ".
    QString recipientSummary() const;
    QString headerDateText() const;
    // "Today, 9:41 AM", "Yesterday, 9:41 AM", else the medium date and the
    // short time, in the locale current when the first header asked.
    static QString headerDateText(const QDateTime &date, const QDateTime &now);
    // The sender's gradient, by the address alone, stable for the run.
    int avatarPaletteIndex() const;
    static int avatarPaletteIndex(const QString &fromEmail);
    // The name's first user-perceived character in upper case; "" for "".
    QString avatarInitial() const;
    // The contact picture when its bytes decode, else the sender's logo;
    // "" draws the initial.
    QString senderAvatarSource() const;
    // The decoded contact picture, null when there is none.
    QImage senderContactPicture() const { return m_senderContactPicture; }
    QString attachmentsToolTip() const;
    QString attachmentsAccessibleName() const;
    int subjectFontSize() const { return textSize() + 4; }
    int secondaryFontSize() const { return textSize() - 1; }
    int detailAddressFontSize() const { return textSize() - 3; }
    int chipFontSize() const { return std::max(textSize() - 5, 9); }
    // The sender button and the recipient summary.
    Q_INVOKABLE void toggleHeaderExpanded();
    // The paperclip: the side pane in a pane wide enough, else the popover.
    Q_INVOKABLE void toggleAttachments();

    static QString loadingText();

    // --- Translation, meeting notes and reading aloud. The body text they
    // take is the one of the message on display when they start.
    bool isTranslated() const { return m_isTranslated; }
    QString targetTranslationLanguage() const { return m_targetTranslationLanguage; }
    void setTargetTranslationLanguage(const QString &language);
    // The languages the "Translate To" picker offers, English first.
    static QStringList translationLanguages();
    // Shows the original again when translated, else asks Claude for the
    // body text in the target language. An answer that arrives once the
    // pane has loaded another body is dropped.
    orvane::Task<> runToggleTranslation();
    Q_INVOKABLE void toggleTranslation();
    bool isGeneratingMeetingNotes() const { return m_isGeneratingMeetingNotes; }
    // Notes of the shown message drawn up by Claude and filed as one note
    // in the memo list named after the program.
    orvane::Task<> runMeetingNotes();
    Q_INVOKABLE void generateMeetingNotes();
    bool isReadingAloud() const { return m_isReadingAloud; }
    // Stops the reading, or reads the body text aloud when it holds more
    // than blanks; the flag follows the speech to its end.
    Q_INVOKABLE void toggleReadAloud();
    // --- The toolbar row and its More Actions menu.
    static const QString &toolbarItemsKey();
    QString toolbarItemsString() const;
    // Stored at once.
    void setToolbarItemsString(const QString &value);
    // Split at every comma, empty pieces dropped, each piece taken as it is;
    // a flexible space becomes a separator, a piece naming no item is left
    // out. Order and duplicates are kept.
    static QList<MessageToolbarItem> toolbarItems(const QString &itemsString);
    QList<MessageToolbarItem> toolbarItems() const { return toolbarItems(toolbarItemsString()); }
    QStringList toolbarItemValues() const;
    bool showSnooze() const { return m_showSnooze; }
    void setShowSnooze(bool show);
    bool offersTranslation() const;
    bool offersMeetingNotes() const;
    bool looksMeetingRelated() const;
    Q_INVOKABLE static QString toolbarItemTitle(const QString &rawValue);
    Q_INVOKABLE static QString toolbarItemSymbol(const QString &rawValue);
    // "messageDetail.action." and the title in lower case, blanks and "/"
    // turned into "-".
    Q_INVOKABLE static QString actionIdentifier(const QString &title);
    // The plain buttons' action: the state's action on the selection, or
    // one of the two requests the body renderer answers. Items with a
    // control of their own do nothing here.
    void performToolbarAction(MessageToolbarItem item);
    Q_INVOKABLE void performToolbarAction(const QString &rawValue);
    Q_INVOKABLE void resetToolbarToDefault();
    Q_INVOKABLE void toggleAppearance();
    Q_INVOKABLE void createRuleFromMessage();
    // --- Toolbar customization: true while the panel is to be open; the
    // pane opens it on the change to true, its close handler sets false.
    bool showToolbarCustomization() const { return m_showToolbarCustomization; }
    void setShowToolbarCustomization(bool show);

Q_SIGNALS:
    void appStateChanged();
    void senderPictureChanged();
    void selectedMessageIDsChanged();
    void selectedFolderPathChanged();
    void accountManagerChanged();
    void starUpdateTokenChanged();
    void messageChanged();
    void bodyHTMLChanged();
    void bodyStateChanged();
    void hoveredLinkURLChanged();
    void imagesChanged();
    void settingsChanged();
    void threadNodesChanged();
    void showCommentsChanged();
    void bannersChanged();
    void translationChanged();
    void meetingNotesChanged();
    void readAloudChanged();
    void headerChanged();
    void toolbarItemsStringChanged();
    void showSnoozeChanged();
    void toolbarSwitchesChanged();
    void showToolbarCustomizationChanged();
    // A selection change ran to its end (or stopped, overtaken).
    void selectionLoaded(const QString &messageID);
    void saveFileRequested(int request, const QString &title, const QString &proposedName,
                           const QStringList &nameFilters);

private:
    orvane::Task<> runSelection(quint64 generation);
    // False when the selection moved on meanwhile.
    orvane::Task<bool> loadMessage(QString id, quint64 generation);
    orvane::Task<> fetchMissingBody(QString messageID, QString accountID, quint64 fetch);
    orvane::Task<> retryFetch(QString messageID, QString accountID, quint64 fetch);
    void startBodyFetch(const QString &messageID, const QString &accountID);
    QString bodyFrom(const Message &message, const QString &lastFallback) const;
    void setBodyHTML(const QString &html);
    // The body fetched on demand, for everything that reads the loaded body.
    void showFetchedBody(const Message &message);
    void setBodyState(bool loading, std::optional<QString> error);
    void scheduleMarkAsRead(const QString &id);
    void followAppState();
    orvane::Task<> runExportEML();
    orvane::Task<> runDecryptMessage(QString messageID, QString body, QString armoured);
    // Checks the signature of a cleartext-signed body once it is shown, or
    // of a multipart/signed message once its signature part is stored.
    void startPGPVerification();
    orvane::Task<> runVerifyPGP(QString messageID, QString signedBlock);
    orvane::Task<> runVerifyMultipartSigned(QString messageID, QString accountID);
    // Translation and reading aloud (MessageDetailViewModelTranslation.cpp).
    // A body loaded by the pane: the translation is gone, and one in flight
    // now belongs to another body.
    void resetTranslationForLoadedBody();
    // The HTML of a body fetched on demand, or of its failure: shown unless
    // a translation is, which stays on screen.
    void showLoadedBodyHTML(const QString &html);
    // A stored key for any vendor and the user's toggle of the action.
    bool offersAIAction(UserFeatureFlag toggle) const;
    orvane::Task<> readAloud(QString text);
    orvane::Task<> stopReading();
    void reportTransientError(const QString &text);
    void resetBanners();
    void setUpToolbar();
    void followToolbarState(AppState *state, QObject *link);
    // The event the calendar banner offers for a message: a timed one with
    // a start, or any with a place.
    static std::optional<ExtractedCalendarEvent> bannerEvent(const Message &message);
    // What the banners find in a loaded message; pure, so it runs on the pool.
    struct BannerDetections {
        QList<DetectedTracker> trackers;
        std::optional<UnsubscribeInfo> unsubscribe;
        QList<DetectedMeetingLink> meetingLinks;
        std::optional<ExtractedCalendarEvent> event;
    };
    static BannerDetections detectBanners(const Message &message, const QString &shownHTML);
    // A body that landed after the message was shown: every banner is
    // looked for again in it, unless another fetch or selection came since.
    orvane::Task<> findBannersInLandedBody(Message message, quint64 fetch);
    void applyBannerDetections(BannerDetections detections);
    // Writes the assignment after an action and its reload, unless the pane
    // moved on to another message meanwhile.
    orvane::Task<> afterAssignmentWrite(MessageAssignment assignment, quint64 shown,
                                        std::function<orvane::Task<>()> write, QString failurePrefix);

    std::shared_ptr<MessageDetailServices> m_services;
    RepositoryMessageDetailServices *m_repositoryServices = nullptr;
    UserDefaults &m_defaults;
    RemoteImagePolicy m_policy;
    AccountManager *m_accountManager = nullptr;
    QPointer<AppState> m_appState;
    // The receiver of the state's signals; replaced to drop them all.
    std::unique_ptr<QObject> m_appStateLink;

    QStringList m_selectedMessageIDs;
    QVariantMap m_starUpdateToken;
    QString m_selectedFolderPath = QStringLiteral("ALL_INBOXES");
    quint64 m_selectionGeneration = 0;
    quint64 m_bodyFetchGeneration = 0;
    QTimer m_markReadTimer;
    QString m_markReadID;

    QString m_messageID;
    QString m_accountID;
    QString m_subject;
    QString m_fromName;
    QString m_fromEmail;
    std::optional<QByteArray> m_senderContactImage;
    QStringList m_toRecipients;
    QStringList m_ccRecipients;
    QDateTime m_date = QDateTime::currentDateTime();
    QStringList m_labels;
    bool m_isPinned = false;
    bool m_isStarred = false;
    QString m_rawSource;
    QList<AttachmentItem> m_attachments;
    QList<MessageDetailServices::StoredAttachment> m_inlineParts;
    std::optional<Account> m_account;
    std::vector<ThreadNode> m_threadNodes;
    QList<DetectedTracker> m_detectedTrackers;
    bool m_isUnsubscribing = false;
    std::optional<UnsubscribeResultState> m_unsubscribeResult;
    std::optional<ExtractedCalendarEvent> m_extractedEvent;
    CalendarSaveStatus m_calendarSaveStatus;
    std::optional<MessageAssignment> m_currentAssignment;
    QList<DetectedMeetingLink> m_meetingLinks;
    std::optional<UnsubscribeInfo> m_unsubscribeInfo;
    // The banners came from a body fetched after the message was shown; the
    // scan of what was shown before it then ends with nothing to add.
    bool m_bannersFromLandedBody = false;
    QString m_bodyHTML;
    QString m_originalBodyHTML;
    QString m_currentMessageBodyText;
    // The OpenPGP step the pane took for one message; another message on
    // display starts with none.
    enum class PGPStep { none, decrypting, decrypted, failed, verifying, verified };
    QString m_pgpMessageID;
    PGPStep m_pgpStep = PGPStep::none;
    QString m_pgpFailure;
    std::optional<PGPSignatureVerdict> m_pgpVerdict;
    QString m_currentThreadID;
    bool m_showComments = false;
    bool m_isLoadingBody = false;
    std::optional<QString> m_bodyLoadError;
    QString m_bodyLoadMessageID;
    QString m_bodyLoadAccountID;
    QString m_hoveredLinkURL;
    bool m_imagesLoaded = false;
    // What remote images the shown body names (after tracking images are
    // taken out), read when the body is set.
    bool m_bodyHasSecureImages = false;
    bool m_bodyHasInsecureImages = false;
    PendingSaves m_pendingSaves;
    // Translation, meeting notes and reading aloud.
    bool m_isTranslated = false;
    QString m_targetTranslationLanguage = QStringLiteral("English");
    quint64 m_loadedBodyGeneration = 0;
    bool m_isGeneratingMeetingNotes = false;
    bool m_isReadingAloud = false;

    // The header and the raw-source sheet.
    bool m_isHeaderExpanded = false;
    bool m_showContactCard = false;
    bool m_attachmentsExpanded = false;
    bool m_showAttachmentPopover = false;
    bool m_showRawSource = false;
    double m_detailPaneWidth = 0;
    QImage m_senderContactPicture;
    // The key of this pane's picture with the avatar images, and the text
    // size last announced (the settings file may change under the pane).
    QString m_avatarKey;
    int m_announcedTextSize = 0;
    void setSenderContactImage(std::optional<QByteArray> data);
    void setUpHeader();

    // The toolbar row.
    bool m_showSnooze = false;
    // The arrangement last announced: a rewrite of the settings file that
    // leaves it alone announces nothing.
    QString m_announcedToolbarItems;
    // The settings file's watch, shared by the header and the toolbar.
    std::unique_ptr<UserDefaultsWatcher> m_settingsWatcher;
    // Toolbar customization.
    bool m_showToolbarCustomization = false;
};

} // namespace orvane

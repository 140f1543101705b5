#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/Detection/ExtractedCalendarEvent.h"
#include "OrvaneDomain/Security/EncryptionTypes.h"
#include "OrvaneDomain/Security/TrackingPixelDetector.h"
#include "OrvaneIntegration/System/MeetingLinkDetector.h"
#include "OrvaneUI/MessageDetail/MessageDetailRecords.h"
#include "OrvaneUI/MessageDetail/MessageDetailServices.h"
#include "OrvaneUI/MessageDetail/UnsubscribeInfo.h"

#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace orvane {

class EncryptionManager;
class MessageDetailViewModel;

// The banners above the body: meeting links, tracking pixels, the mailing
// list, a found event, a shared-inbox assignment and OpenPGP. Each action
// keeps the message it began for: once the pane shows another message, a
// late answer writes nothing into the pane, since its state now belongs to
// that other message.
class MessageBannersModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A part of MessageDetailViewModel")

    Q_PROPERTY(int detectedTrackerCount READ detectedTrackerCount NOTIFY messageChanged)
    Q_PROPERTY(QVariantList meetingLinks READ meetingLinksVariant NOTIFY messageChanged)
    Q_PROPERTY(bool hasUnsubscribe READ hasUnsubscribe NOTIFY messageChanged)
    Q_PROPERTY(bool hasTrackers READ hasTrackers NOTIFY messageChanged)
    // The message has more parts than the pane lists one by one: the rest
    // is among its attachments as one entity, offered whole.
    Q_PROPERTY(bool hasUnlistedParts READ hasUnlistedParts NOTIFY messageChanged)
    Q_PROPERTY(QString unlistedPartsText READ unlistedPartsText CONSTANT)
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

public:
    explicit MessageBannersModel(MessageDetailViewModel &pane);

    const QList<DetectedTracker> &detectedTrackers() const { return m_detectedTrackers; }
    int detectedTrackerCount() const { return int(m_detectedTrackers.size()); }
    bool hasTrackers() const { return !m_detectedTrackers.isEmpty(); }
    QString trackingText() const;
    bool hasUnlistedParts() const;
    static QString unlistedPartsText();
    QString trackingButtonText() const;
    Q_INVOKABLE void toggleBlockTrackingPixels();
    // The meeting links of the stored bodies, text first.
    const QList<DetectedMeetingLink> &meetingLinks() const { return m_meetingLinks; }
    // Each as {id, provider, displayName, iconName, url}.
    QVariantList meetingLinksVariant() const;
    Q_INVOKABLE void joinMeeting(int index);

    QString pgpState() const;
    QString pgpBannerText() const;
    QString pgpVerdict() const;
    // Decrypts the message on display through the encryption manager and
    // shows its content; the decrypted text is kept in the pane only.
    Q_INVOKABLE void decryptMessage();
    // Checks the signature of a cleartext-signed body once it is shown, or
    // of a multipart/signed message once its signature part is stored.
    void startPGPVerification();

    const std::optional<UnsubscribeInfo> &unsubscribeInfo() const { return m_unsubscribeInfo; }
    bool hasUnsubscribe() const { return m_unsubscribeInfo.has_value(); }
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

    // What the banners find in a loaded message; pure, so it runs on the pool.
    struct Detections {
        QList<DetectedTracker> trackers;
        std::optional<UnsubscribeInfo> unsubscribe;
        QList<DetectedMeetingLink> meetingLinks;
        std::optional<ExtractedCalendarEvent> event;
    };
    static Detections detect(const Message &message, const QString &shownHTML);
    // detect() on the scans' own threads, at a low priority, so that a long
    // body's scans leave the web engine's renderer most of a core.
    static orvane::Task<Detections> scan(Message message, QString shownHTML);
    // A body that landed after the message was shown: every banner is
    // looked for again in it, unless another fetch or selection came since.
    orvane::Task<> findInLandedBody(Message message, quint64 fetch);

Q_SIGNALS:
    void messageChanged();
    void settingsChanged();
    void bannersChanged();

private:
    friend class MessageDetailViewModel;
    // A new message on display: the previous one's banners go at once.
    void clearForNewMessage();
    // The actions' states start over.
    void resetActions();
    void apply(Detections detections);
    // The event the calendar banner offers for a message: a timed one with
    // a start, or any with a place.
    static std::optional<ExtractedCalendarEvent> bannerEvent(const Message &message);
    // Writes the assignment after an action and its reload, unless the pane
    // moved on to another message meanwhile.
    orvane::Task<> afterAssignmentWrite(MessageAssignment assignment, quint64 shown,
                                        std::function<orvane::Task<>()> write, QString failurePrefix);
    orvane::Task<> runDecryptMessage(EncryptionManager *encryption, QString messageID, QString body,
                                     QString armoured);
    orvane::Task<> runVerifyPGP(EncryptionManager *encryption, QString messageID, QString body, QString signedBlock);
    orvane::Task<> runVerifyMultipartSigned(EncryptionManager *encryption, QString messageID, QString accountID);

    MessageDetailViewModel &m_pane;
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
    bool m_fromLandedBody = false;
    // The OpenPGP step the pane took for one message; another message on
    // display starts with none.
    enum class PGPStep { none, decrypting, decrypted, failed, verifying, verified };
    QString m_pgpMessageID;
    PGPStep m_pgpStep = PGPStep::none;
    QString m_pgpFailure;
    std::optional<PGPSignatureVerdict> m_pgpVerdict;
    // The pane shows more than the signature covers: text around the
    // signed or encrypted block, or a formatted version beside it.
    bool m_pgpCoversPartOnly = false;
};

} // namespace orvane

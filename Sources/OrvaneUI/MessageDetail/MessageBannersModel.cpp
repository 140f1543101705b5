// The banners above the body (meeting links, tracking pixels, mailing
// list, a found event, a shared-inbox assignment). Every action remembers
// the selection it began for; once the pane shows another message, a late
// answer writes nothing into the pane, since its state now belongs to that
// other message.

#include "OrvaneUI/MessageDetail/MessageBannersModel.h"
#include "OrvaneUI/MessageDetail/MessageAttachmentsModel.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/EnumText.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AccountRoster.h"
#include "OrvaneDomain/App/StatusBoard.h"
#include "OrvaneDomain/Detection/CalendarEventExtractor.h"
#include "OrvaneIntegration/System/CalendarManager.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"
#include "OrvaneUI/Support/HexColor.h"

#include <QLocale>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>

#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {
ORVANE_LOG_CATEGORY(lcBanners, "MessageDetailView+Banners")
} // namespace

MessageBannersModel::MessageBannersModel(MessageDetailViewModel &pane) : QObject(&pane), m_pane(pane)
{
    connect(&pane, &MessageDetailViewModel::messageChanged, this, &MessageBannersModel::messageChanged);
    connect(&pane, &MessageDetailViewModel::settingsChanged, this, &MessageBannersModel::settingsChanged);
}

void MessageBannersModel::clearForNewMessage()
{
    m_detectedTrackers.clear();
    m_unsubscribeInfo.reset();
    m_meetingLinks.clear();
    m_extractedEvent.reset();
}

void MessageBannersModel::apply(Detections detections)
{
    m_detectedTrackers = std::move(detections.trackers);
    m_unsubscribeInfo = std::move(detections.unsubscribe);
    m_meetingLinks = std::move(detections.meetingLinks);
    m_extractedEvent = std::move(detections.event);
    Q_EMIT m_pane.messageChanged();
    Q_EMIT bannersChanged();
}

namespace {

// The scans read a whole body with a dozen expressions while the web engine
// lays the same body out: on a long message they would take a core from its
// renderer. Their threads run at a low priority, which leaves the renderer
// nine tenths of a core they share. Not at idle priority: on a machine that
// other work keeps busy those threads waited for it to have nothing else to
// do, and the pane's load, its mark-as-read with it, waited with them.
// A sanitizer build keeps them at the normal priority: its runtime's own
// locks (its allocator's among them), held by a thread the kernel lets wait,
// held the pane's thread for tens of seconds on a busy machine.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_SCANS_AT_NORMAL_PRIORITY
#endif
#endif
#ifdef ORVANE_SCANS_AT_NORMAL_PRIORITY
constexpr int scanNiceness = 0;
#else
constexpr int scanNiceness = 10;
#endif

QThreadPool *scanThreads()
{
    static QThreadPool *const pool = [] {
        auto *threads = new QThreadPool;
        threads->setMaxThreadCount(2);
        return threads;
    }();
    return pool;
}

} // namespace

orvane::Task<MessageBannersModel::Detections> MessageBannersModel::scan(Message message, QString shownHTML)
{
    return runOnPool(
        [message = std::move(message), shownHTML = std::move(shownHTML)] {
            // Once for each of the pool's threads: a thread's nice value is
            // its own on Linux.
            static thread_local const bool lowered = ::setpriority(PRIO_PROCESS, ::gettid(), scanNiceness) == 0;
            Q_UNUSED(lowered);
            return detect(message, shownHTML);
        },
        scanThreads());
}

orvane::Task<> MessageBannersModel::findInLandedBody(Message message, quint64 fetch)
{
    QPointer<MessageBannersModel> self(this);
    Detections detections = co_await scan(message, m_pane.body()->originalBodyHTML());
    if (!self || fetch != m_pane.body()->fetchGeneration() || message.id != m_pane.messageID())
        co_return;
    m_fromLandedBody = true;
    apply(std::move(detections));
}

QVariantList MessageBannersModel::meetingLinksVariant() const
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

// --- Meeting and tracking banners -------------------------------------------

void MessageBannersModel::joinMeeting(int index)
{
    if (index < 0 || index >= m_meetingLinks.size())
        return;
    if (const auto &open = m_pane.viewServices().openMeetingLink)
        open(m_meetingLinks.at(index));
}

QString MessageBannersModel::trackingText() const
{
    return m_pane.body()->blockTrackingPixels() ? u"Email tracking was blocked to preserve privacy."_s
                                 : u"Email tracking detected."_s;
}

QString MessageBannersModel::trackingButtonText() const
{
    return m_pane.body()->blockTrackingPixels() ? u"Allow tracking"_s : u"Block tracking"_s;
}

void MessageBannersModel::toggleBlockTrackingPixels()
{
    m_pane.defaults().set(prefkeys::blockTrackingPixels, !m_pane.body()->blockTrackingPixels());
    Q_EMIT m_pane.settingsChanged();
}

// --- Parts not listed ------------------------------------------------------------

// The parser opens every multipart entity it lists; one it offers whole, as
// an attachment of a multipart type, is one whose parts lie past its budget
// of parts or depth. Read from the stored attachments, which is where the
// parser's mark of a cut message lands.
bool MessageBannersModel::hasUnlistedParts() const
{
    const QList<AttachmentItem> &attachments = m_pane.attachments()->items();
    return std::any_of(attachments.cbegin(), attachments.cend(), [](const AttachmentItem &attachment) {
        return attachment.mimeType.startsWith(u"multipart/"_s, Qt::CaseInsensitive);
    });
}

QString MessageBannersModel::unlistedPartsText()
{
    return u"This message has more parts than Orvane shows; the rest is offered as one attachment."_s;
}

// --- Mailing-list banner -------------------------------------------------------

void MessageBannersModel::resetActions()
{
    m_unsubscribeResult.reset();
    m_isUnsubscribing = false;
    m_calendarSaveStatus = CalendarSaveStatus{};
    Q_EMIT bannersChanged();
}

QString MessageBannersModel::unsubscribeResultKind() const
{
    if (!m_unsubscribeResult)
        return {};
    switch (m_unsubscribeResult->kind) {
    case UnsubscribeResultState::Kind::success:
        return u"success"_s;
    case UnsubscribeResultState::Kind::openedInBrowser:
        return u"openedInBrowser"_s;
    case UnsubscribeResultState::Kind::failed:
        return u"failed"_s;
    }
    return {};
}

QString MessageBannersModel::unsubscribeResultText() const
{
    if (!m_unsubscribeResult)
        return {};
    switch (m_unsubscribeResult->kind) {
    case UnsubscribeResultState::Kind::success:
        return u"Unsubscribed"_s;
    case UnsubscribeResultState::Kind::openedInBrowser:
        return u"Opened in browser"_s;
    case UnsubscribeResultState::Kind::failed:
        return m_unsubscribeResult->message;
    }
    return {};
}

orvane::Task<> MessageBannersModel::performUnsubscribe()
{
    if (!m_unsubscribeInfo)
        co_return;
    QPointer<MessageBannersModel> self(this);
    std::shared_ptr<MessageDetailServices> services = m_pane.sharedServices();
    const UnsubscribeInfo info = *m_unsubscribeInfo;
    const quint64 shown = m_pane.selectionGeneration();
    m_isUnsubscribing = true;
    Q_EMIT bannersChanged();

    // A host that resolves into the user's own network is treated as the
    // pane treats one named there: as no https target at all.
    std::optional<QUrl> https = info.httpsURL;
    std::optional<UnsubscribeResultState> result;
    if (info.supportsOneClick && https) {
        try {
            const OneClickUnsubscribeAnswer answer = co_await services->postOneClickUnsubscribe(*https);
            if (answer.refused)
                https.reset();
            else if (answer.statusCode && *answer.statusCode >= 200 && *answer.statusCode <= 299)
                result = UnsubscribeResultState{UnsubscribeResultState::Kind::success, {}};
        } catch (...) {
            qCCritical(lcBanners, "Unhandled error in MessageDetailView+Banners: %s",
                       qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
        }
    }
    if (!result) {
        // The user asked for this page, so it opens even if the pane has
        // moved on meanwhile.
        if (https) {
            LinkHandler::openSafe(*https);
            result = UnsubscribeResultState{UnsubscribeResultState::Kind::openedInBrowser, {}};
        } else if (info.mailtoURL) {
            LinkHandler::openSafe(*info.mailtoURL);
            result = UnsubscribeResultState{UnsubscribeResultState::Kind::openedInBrowser, {}};
        } else {
            result = UnsubscribeResultState{UnsubscribeResultState::Kind::failed, u"No unsubscribe link found"_s};
        }
    }
    if (!self || shown != m_pane.selectionGeneration())
        co_return;
    m_unsubscribeResult = result;
    m_isUnsubscribing = false;
    Q_EMIT bannersChanged();
}

void MessageBannersModel::startUnsubscribe()
{
    orvane::detach(performUnsubscribe(), u"MessageDetailViewModel.unsubscribe"_s);
}

// --- Calendar-event banner ------------------------------------------------------

std::optional<ExtractedCalendarEvent> MessageBannersModel::bannerEvent(const Message &message)
{
    ExtractedCalendarEvent event =
        CalendarEventExtractor::extract(message.subject, message.bodyText, message.bodyHTML, message.fromAddress,
                                        message.toAddresses, message.ccAddresses, message.date);
    const bool timed = !event.isAllDay && event.startDate.has_value();
    const bool placed = event.location && !event.location->isEmpty();
    if (timed || placed)
        return event;
    return std::nullopt;
}

MessageBannersModel::Detections MessageBannersModel::detect(const Message &message, const QString &shownHTML)
{
    Detections found;
    found.trackers = TrackingPixelDetector::detect(shownHTML);
    found.unsubscribe = UnsubscribeInfo::fromHeader(message.listUnsubscribeHeader);
    if (!found.unsubscribe)
        found.unsubscribe = UnsubscribeInfo::fromBodyLinks(message.bodyHTML);
    found.meetingLinks = MeetingLinkDetector::detectLinks(message.bodyText, message.bodyHTML);
    found.event = bannerEvent(message);
    return found;
}

QString MessageBannersModel::bannerDayText(const QDateTime &when)
{
    static const QString format = u"ddd, MMM d"_s;
    return QLocale::c().toString(when.toLocalTime(), format);
}

QString MessageBannersModel::bannerTimeText(const QDateTime &when)
{
    static const QString format = u"h:mm AP"_s;
    return QLocale::c().toString(when.toLocalTime(), format);
}

QColor MessageBannersModel::bannerAccent()
{
    static const QColor accent = colorFromHex(AppConstants::Colors::goldHex()).value_or(QColor(u"#ff9500"_s));
    return accent;
}

QString MessageBannersModel::eventTitle() const
{
    return m_extractedEvent ? m_extractedEvent->title : QString();
}

bool MessageBannersModel::eventHasStart() const
{
    return m_extractedEvent && m_extractedEvent->startDate;
}

QString MessageBannersModel::eventWeekday() const
{
    if (!eventHasStart())
        return {};
    const QString day = bannerDayText(*m_extractedEvent->startDate);
    const qsizetype cut = day.indexOf(u", "_s);
    return cut < 0 ? day : day.left(cut);
}

QString MessageBannersModel::eventDayOfMonth() const
{
    if (!eventHasStart())
        return {};
    return QString::number(m_extractedEvent->startDate->toLocalTime().date().day());
}

QString MessageBannersModel::eventTimeText() const
{
    if (!eventHasStart())
        return {};
    if (m_extractedEvent->isAllDay)
        return u"All day"_s;
    QString text = bannerTimeText(*m_extractedEvent->startDate);
    if (m_extractedEvent->endDate)
        text += u" \u2013 "_s + bannerTimeText(*m_extractedEvent->endDate);
    return text;
}

QString MessageBannersModel::eventDayText() const
{
    return eventHasStart() ? bannerDayText(*m_extractedEvent->startDate) : QString();
}

QString MessageBannersModel::eventLocation() const
{
    return m_extractedEvent ? m_extractedEvent->location.value_or(QString()) : QString();
}

QString MessageBannersModel::calendarSaveState() const
{
    switch (m_calendarSaveStatus.kind) {
    case CalendarSaveStatus::Kind::idle:
        return u"idle"_s;
    case CalendarSaveStatus::Kind::saving:
        return u"saving"_s;
    case CalendarSaveStatus::Kind::saved:
        return u"saved"_s;
    case CalendarSaveStatus::Kind::failed:
        return u"failed"_s;
    }
    return {};
}

orvane::Task<> MessageBannersModel::addEventToCalendar(ExtractedCalendarEvent event)
{
    QPointer<MessageBannersModel> self(this);
    const quint64 shown = m_pane.selectionGeneration();
    m_calendarSaveStatus = CalendarSaveStatus{CalendarSaveStatus::Kind::saving, {}};
    Q_EMIT bannersChanged();
    const auto add = m_pane.viewServices().addToCalendar;
    CalendarSaveStatus status = CalendarSaveStatus::failed(u"Calendar handler not configured"_s);
    if (add) {
        const CalendarAddResult answer = co_await add(std::move(event));
        switch (answer.kind) {
        case CalendarAddResult::Kind::success:
            status = CalendarSaveStatus{CalendarSaveStatus::Kind::saved, {}};
            break;
        case CalendarAddResult::Kind::failed:
            qCCritical(lcBanners, "Calendar add failed: %s", qUtf8Printable(answer.message));
            status = CalendarSaveStatus::failed(answer.message);
            break;
        case CalendarAddResult::Kind::accessDenied:
            status = CalendarSaveStatus::failed(answer.message);
            break;
        }
    }
    if (!self || shown != m_pane.selectionGeneration())
        co_return;
    m_calendarSaveStatus = status;
    Q_EMIT bannersChanged();
}

void MessageBannersModel::startAddEvent()
{
    if (m_extractedEvent && m_calendarSaveStatus.kind == CalendarSaveStatus::Kind::idle)
        orvane::detach(addEventToCalendar(*m_extractedEvent), u"MessageDetailViewModel.addEvent"_s);
}

void MessageBannersModel::openInCalendarApp()
{
    const QString raw = m_pane.defaults().stringValue(prefkeys::calendarPreferredApp).value_or(u"apple_calendar"_s);
    m_pane.sharedServices()->openCalendarApp(
        externalcalendarapp::fromRawValue(raw).value_or(ExternalCalendarApp::appleCalendar));
}

// --- Shared-inbox assignment banner -------------------------------------------

bool MessageBannersModel::assignmentHeld() const
{
    return m_currentAssignment && m_currentAssignment->assigneeID && !m_currentAssignment->assigneeID->isEmpty();
}

QString MessageBannersModel::assignmentText() const
{
    if (!m_currentAssignment)
        return {};
    return assignmentHeld() ? u"Assigned to "_s + *m_currentAssignment->assigneeID : u"Unassigned"_s;
}

QString MessageBannersModel::statusText(AssignmentStatus status)
{
    QStringList words = orvane::toString(status).split(u'_');
    for (QString &word : words) {
        if (!word.isEmpty())
            word[0] = word[0].toUpper();
    }
    return words.join(u' ');
}

QString MessageBannersModel::assignmentStatusText() const
{
    return m_currentAssignment ? statusText(m_currentAssignment->status) : QString();
}

QString MessageBannersModel::assignmentNote() const
{
    return m_currentAssignment ? m_currentAssignment->internalNote.value_or(QString()) : QString();
}

orvane::Task<> MessageBannersModel::afterAssignmentWrite(MessageAssignment assignment, quint64 shown,
                                                            std::function<orvane::Task<>()> write,
                                                            QString failurePrefix)
{
    QPointer<MessageBannersModel> self(this);
    std::shared_ptr<MessageDetailServices> services = m_pane.sharedServices();
    const QPointer<StatusBoard> board = m_pane.viewServices().statusBoard;
    try {
        co_await write();
    } catch (...) {
        const QString description = errorDescription(std::current_exception());
        qCCritical(lcBanners, "Unhandled error in MessageDetailView+Banners: %s", qUtf8Printable(description));
        if (board)
            board->setTransientError(failurePrefix + description);
        co_return;
    }
    std::optional<MessageAssignment> reloaded;
    try {
        reloaded = co_await services->fetchAssignment(assignment.messageID);
    } catch (...) {
        reloaded.reset();
    }
    if (!self || shown != m_pane.selectionGeneration())
        co_return;
    m_currentAssignment = std::move(reloaded);
    Q_EMIT bannersChanged();
}

orvane::Task<> MessageBannersModel::claimMessage(MessageAssignment assignment)
{
    QString assignee = u"me"_s;
    if (const AccountRoster *roster = m_pane.viewServices().accounts; roster && !roster->accounts().isEmpty())
        assignee = roster->accounts().constFirst().email;
    std::shared_ptr<MessageDetailServices> services = m_pane.sharedServices();
    const QString id = assignment.id;
    co_await afterAssignmentWrite(
        std::move(assignment), m_pane.selectionGeneration(),
        [services, id, assignee] { return services->claimAssignment(id, assignee); },
        u"Failed to claim message: "_s);
}

orvane::Task<> MessageBannersModel::setAssignmentStatus(MessageAssignment assignment, AssignmentStatus status)
{
    std::shared_ptr<MessageDetailServices> services = m_pane.sharedServices();
    const QString id = assignment.id;
    const QString raw = orvane::toString(status);
    co_await afterAssignmentWrite(
        std::move(assignment), m_pane.selectionGeneration(),
        [services, id, raw] { return services->updateAssignmentStatus(id, raw); },
        u"Failed to update assignment: "_s);
}

orvane::Task<> MessageBannersModel::releaseMessage(MessageAssignment assignment)
{
    std::shared_ptr<MessageDetailServices> services = m_pane.sharedServices();
    const QString id = assignment.id;
    co_await afterAssignmentWrite(
        std::move(assignment), m_pane.selectionGeneration(), [services, id] { return services->releaseAssignment(id); },
        u"Failed to release message: "_s);
}

void MessageBannersModel::claim()
{
    if (m_currentAssignment)
        orvane::detach(claimMessage(*m_currentAssignment), u"MessageDetailViewModel.claim"_s);
}

void MessageBannersModel::markResolved()
{
    if (m_currentAssignment)
        orvane::detach(setAssignmentStatus(*m_currentAssignment, AssignmentStatus::resolved),
                       u"MessageDetailViewModel.resolve"_s);
}

void MessageBannersModel::release()
{
    if (m_currentAssignment)
        orvane::detach(releaseMessage(*m_currentAssignment), u"MessageDetailViewModel.release"_s);
}

} // namespace orvane

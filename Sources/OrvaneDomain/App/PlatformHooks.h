#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/MessageEnvelope.h"
#include "OrvaneDomain/App/BigQueryExportResult.h"
#include "OrvaneDomain/App/CalendarAddResult.h"
#include "OrvaneDomain/App/NewSender.h"
#include "OrvaneDomain/App/OpenableMeetingLink.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace orvane {

// Defined with the event detection; the calendar hook only carries it.
struct ExtractedCalendarEvent;

// The platform's services the desktop program's domain code calls out to
// (the system search index, the calendar, the address book, the dock, the
// local servers, the analytics export), handed in by the composition root
// and fixed from then on. A hook left empty is skipped by its caller.
struct PlatformHooks {
    using PostBootstrapHandler = std::function<orvane::Task<>()>;
    using BigQueryExportHandler = std::function<orvane::Task<BigQueryExportResult>()>;
    using DockBadgeUpdateHandler = std::function<void(qint64 count)>;
    using SpotlightIndexHandler = std::function<orvane::Task<>(QString accountID, QList<MessageEnvelope> envelopes)>;
    using SpotlightRemoveHandler = std::function<orvane::Task<>(QStringList messageIDs)>;
    using AddToCalendarHandler = std::function<orvane::Task<CalendarAddResult>(ExtractedCalendarEvent event)>;
    using OpenMeetingLinkHandler = std::function<void(const OpenableMeetingLink &link)>;
    using NewSendersHandler = std::function<orvane::Task<>(QList<NewSender> senders)>;

    // Awaited at the end of start-up (the local servers).
    PostBootstrapHandler postBootstrap;
    BigQueryExportHandler bigQueryExport;
    DockBadgeUpdateHandler dockBadgeUpdate;
    SpotlightIndexHandler spotlightIndex;
    SpotlightRemoveHandler spotlightRemove;
    AddToCalendarHandler addToCalendar;
    OpenMeetingLinkHandler openMeetingLink;
    NewSendersHandler newSenders;

    // The call points. Each task holds its own copy of the hook, so it may
    // outlive these hooks and whatever holds them.
    orvane::Task<> runPostBootstrap() const;
    // Answers (false, 0, "BigQuery export handler not configured") without
    // a hook.
    orvane::Task<BigQueryExportResult> exportToBigQuery() const;
    void updateDockBadge(qint64 count) const;
    orvane::Task<> indexInSpotlight(QString accountID, QList<MessageEnvelope> envelopes) const;
    // Skips an empty list.
    orvane::Task<> removeFromSpotlight(QStringList messageIDs) const;
    void showMeetingLink(const OpenableMeetingLink &link) const;
    // Hands the named senders of `envelopes` to the contacts hook in a task
    // of its own, without waiting for it; nothing when none is named.
    void handOffNewSenders(const QList<MessageEnvelope> &envelopes) const;
};

} // namespace orvane

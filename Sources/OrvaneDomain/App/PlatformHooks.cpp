#include "OrvaneDomain/App/PlatformHooks.h"

#include <utility>

namespace orvane {

namespace {

// The coroutines take their hook by value: the frame keeps the closure alive
// for as long as the task runs.

orvane::Task<> awaitPostBootstrap(PlatformHooks::PostBootstrapHandler handler)
{
    if (handler)
        co_await handler();
}

orvane::Task<BigQueryExportResult> awaitBigQueryExport(PlatformHooks::BigQueryExportHandler handler)
{
    if (!handler)
        co_return BigQueryExportResult{false, 0, QStringLiteral("BigQuery export handler not configured")};
    co_return co_await handler();
}

orvane::Task<> awaitSpotlightIndex(PlatformHooks::SpotlightIndexHandler handler, QString accountID,
                                   QList<MessageEnvelope> envelopes)
{
    if (handler)
        co_await handler(std::move(accountID), std::move(envelopes));
}

orvane::Task<> awaitSpotlightRemove(PlatformHooks::SpotlightRemoveHandler handler, QStringList messageIDs)
{
    if (handler && !messageIDs.isEmpty())
        co_await handler(std::move(messageIDs));
}

} // namespace

orvane::Task<> PlatformHooks::runPostBootstrap() const
{
    return awaitPostBootstrap(postBootstrap);
}

orvane::Task<BigQueryExportResult> PlatformHooks::exportToBigQuery() const
{
    return awaitBigQueryExport(bigQueryExport);
}

void PlatformHooks::updateDockBadge(qint64 count) const
{
    if (dockBadgeUpdate)
        dockBadgeUpdate(count);
}

orvane::Task<> PlatformHooks::indexInSpotlight(QString accountID, QList<MessageEnvelope> envelopes) const
{
    return awaitSpotlightIndex(spotlightIndex, std::move(accountID), std::move(envelopes));
}

orvane::Task<> PlatformHooks::removeFromSpotlight(QStringList messageIDs) const
{
    return awaitSpotlightRemove(spotlightRemove, std::move(messageIDs));
}

void PlatformHooks::showMeetingLink(const OpenableMeetingLink &link) const
{
    if (openMeetingLink)
        openMeetingLink(link);
}

void PlatformHooks::handOffNewSenders(const QList<MessageEnvelope> &envelopes) const
{
    NewSender::handOff(newSenders, envelopes);
}

} // namespace orvane

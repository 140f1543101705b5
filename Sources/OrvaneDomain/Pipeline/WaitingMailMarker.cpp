#include "OrvaneDomain/Pipeline/WaitingMailMarker.h"

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Pipeline/NewMessagePipeline.h"

namespace orvane {

orvane::Task<> WaitingMailMarker::newMessagesSynced(QString accountID, QList<MessageEnvelope> envelopes)
{
    QStringList ids;
    for (const MessageEnvelope &envelope : envelopes)
        ids.append(envelope.id);
    try {
        co_await NewMessagePipeline::markWaiting(m_database, m_changes, ids);
    } catch (...) {
        qCCritical(NewMessagePipeline::logger(), "Marking %lld new message(s) of %s for the pipeline failed: %s",
                   qlonglong(ids.size()), qUtf8Printable(privateValue(accountID)),
                   qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
    }
}

} // namespace orvane

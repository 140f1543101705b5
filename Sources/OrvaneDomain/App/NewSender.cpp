#include "OrvaneDomain/App/NewSender.h"

namespace orvane {

QList<NewSender> NewSender::from(const QList<MessageEnvelope> &envelopes)
{
    QList<NewSender> senders;
    for (const MessageEnvelope &envelope : envelopes) {
        if (!envelope.fromName || envelope.fromName->isEmpty() || envelope.fromAddress.isEmpty())
            continue;
        senders.append({*envelope.fromName, envelope.fromAddress});
    }
    return senders;
}

} // namespace orvane

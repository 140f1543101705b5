#include "OrvaneDomain/App/NewSender.h"

#include "OrvaneCore/Async/Async.h"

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

void NewSender::handOff(const std::function<orvane::Task<>(QList<NewSender> senders)> &hook,
                        const QList<MessageEnvelope> &envelopes)
{
    QList<NewSender> senders = from(envelopes);
    if (senders.isEmpty() || !hook)
        return;
    detach([](std::function<orvane::Task<>(QList<NewSender>)> fn, QList<NewSender> list) -> orvane::Task<> {
        co_await fn(std::move(list));
    }(hook, std::move(senders)),
           QStringLiteral("AppState new senders"));
}

} // namespace orvane

#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/MessageEnvelope.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <functional>

namespace orvane {

// A sender seen in new mail, handed to the address-book integration.
struct NewSender {
    QString name;
    QString email;

    bool operator==(const NewSender &) const = default;

    // One entry per envelope that names its sender (a display name that is
    // present and not empty, and an address that is not empty), in envelope
    // order; repeated senders stay repeated, the address book decides.
    static QList<NewSender> from(const QList<MessageEnvelope> &envelopes);
    // Hands the named senders of `envelopes` to `hook` in a task of its own,
    // without waiting for it; nothing when none is named or no hook is set.
    static void handOff(const std::function<orvane::Task<>(QList<NewSender> senders)> &hook,
                        const QList<MessageEnvelope> &envelopes);
};

inline size_t qHash(const NewSender &sender, size_t seed = 0) noexcept
{
    return qHashMulti(seed, sender.name, sender.email);
}

} // namespace orvane

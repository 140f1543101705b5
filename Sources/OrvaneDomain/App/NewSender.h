#pragma once

#include "OrvaneCore/Mail/MessageEnvelope.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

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
};

inline size_t qHash(const NewSender &sender, size_t seed = 0) noexcept
{
    return qHashMulti(seed, sender.name, sender.email);
}

} // namespace orvane

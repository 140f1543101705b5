#pragma once

#include "OrvaneCore/Mail/EnumText.h"
#include "OrvaneCore/Mail/JsonCodec.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// The events the WebSocket endpoint can push. The greeting's "connected" is
// not one of them.
enum class WSEventType { messageReceived, messageRead, messageSent, syncComplete, syncError };

template<>
struct EnumText<WSEventType> {
    static constexpr std::pair<WSEventType, std::string_view> cases[] = {
        {WSEventType::messageReceived, "message.received"},
        {WSEventType::messageRead, "message.read"},
        {WSEventType::messageSent, "message.sent"},
        {WSEventType::syncComplete, "sync.complete"},
        {WSEventType::syncError, "sync.error"},
    };
};

inline size_t qHash(WSEventType type, size_t seed = 0) noexcept
{
    return enumHash(type, seed);
}

// Every message the server sends: pushed events and the greeting alike.
// `event` is plain text, so the greeting's "connected" fits too.
struct WSEvent {
    QString event;
    QMap<QString, QString> data;
    QString timestamp;

    bool operator==(const WSEvent &) const = default;

    // Compact JSON with the keys sorted at every depth: "data", "event",
    // "timestamp", and the members of "data" in order of their names.
    QByteArray toJson() const;

    // An instant as the events write it: UTC, milliseconds, "Z"
    // (2025-03-01T09:30:00.000Z).
    static QString timestampText(const QDateTime &instant);
};

// What a client sends to change what it receives. The names in `events`
// are plain text: unknown ones survive reading and are dropped later.
struct WSSubscription {
    QString action;
    std::optional<QStringList> events;
    std::optional<QStringList> accounts;

    bool operator==(const WSSubscription &) const = default;
};

template<>
struct json::Record<WSEvent> {
    static constexpr auto fields = std::tuple{json::field("data", &WSEvent::data),
                                              json::field("event", &WSEvent::event),
                                              json::field("timestamp", &WSEvent::timestamp)};
};

template<>
struct json::Record<WSSubscription> {
    static constexpr auto fields = std::tuple{json::field("action", &WSSubscription::action),
                                              json::field("events", &WSSubscription::events),
                                              json::field("accounts", &WSSubscription::accounts)};
};

} // namespace orvane

#pragma once

#include "OrvaneCore/Mail/EnumText.h"

#include <QDateTime>
#include <QString>

#include <memory>

namespace orvane {

class MailProvider;

// One pooled connection: a connected engine and what the pool knows about it.
// Copies share the same engine.
struct ConnectionEntry {
    enum class ProviderType { gmail, graph, imap };

    // Examined by its kind; `error` is set only for `failed`.
    struct ConnectionState {
        enum class Kind { active, idle, reconnecting, failed };
        Kind kind = Kind::idle;
        QString error;

        static ConnectionState active() { return {Kind::active, {}}; }
        static ConnectionState idle() { return {Kind::idle, {}}; }
        static ConnectionState reconnecting() { return {Kind::reconnecting, {}}; }
        static ConnectionState failed(QString error) { return {Kind::failed, std::move(error)}; }
    };

    ConnectionEntry(std::shared_ptr<MailProvider> provider, QString accountID, ProviderType providerType,
                    QDateTime createdAt = QDateTime::currentDateTimeUtc(),
                    QDateTime lastActivity = QDateTime::currentDateTimeUtc(),
                    ConnectionState state = ConnectionState::idle())
        : provider(std::move(provider)), accountID(std::move(accountID)), providerType(providerType),
          createdAt(std::move(createdAt)), lastActivity(std::move(lastActivity)), state(std::move(state))
    {
    }

    std::shared_ptr<MailProvider> provider;
    QString accountID;
    ProviderType providerType;
    QDateTime createdAt;
    // The pool updates these two.
    QDateTime lastActivity;
    ConnectionState state;
};

inline size_t qHash(ConnectionEntry::ProviderType value, size_t seed = 0) noexcept { return enumHash(value, seed); }

template<>
struct EnumText<ConnectionEntry::ProviderType> {
    using E = ConnectionEntry::ProviderType;
    static constexpr std::pair<E, std::string_view> cases[] = {{E::gmail, "gmail"}, {E::graph, "graph"}, {E::imap, "imap"}};
};

} // namespace orvane

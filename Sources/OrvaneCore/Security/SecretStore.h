#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvane {

// Status codes of the secret store. The numbers are the keychain status codes
// the rest of the system compares against, so every store answers the same
// situation with the same number.
namespace SecretStatus {
inline constexpr int32_t success = 0;
inline constexpr int32_t ioError = -36;                 // a file store could not read or write its file
inline constexpr int32_t param = -50;                   // a call with an invalid argument
inline constexpr int32_t notAvailable = -25291;         // no secret store can be reached at all
inline constexpr int32_t authFailed = -25293;           // access refused
inline constexpr int32_t duplicateItem = -25299;        // an add found an item with the same names
inline constexpr int32_t itemNotFound = -25300;
inline constexpr int32_t interactionNotAllowed = -25308; // locked; opening it would need the user
inline constexpr int32_t internalComponent = -26276;    // the store failed in a way we cannot name
inline constexpr int32_t missingEntitlement = -34018;
// Ours, no keychain status: the lock that guards a check-then-write could not
// be had (another program held it too long, or its folder was refused).
inline constexpr int32_t lockUnavailable = -25340;
} // namespace SecretStatus

// Our text for a status, none for a number we do not know.
std::optional<QString> secretStatusMessage(int32_t status);

// The names of one item: the service and the account, plus an access group
// when the caller gives one (a plain extra name on Linux).
struct SecretItemKey {
    QString service;
    QString account;
    std::optional<QString> accessGroup;

    bool operator==(const SecretItemKey &) const = default;
};

struct SecretLookup {
    int32_t status = SecretStatus::itemNotFound;
    std::optional<QByteArray> data;
};

struct SecretSearch {
    int32_t status = SecretStatus::itemNotFound;
    QList<SecretItemKey> items;
};

// Where secrets live: generic items named by service and account, holding
// bytes. Every operation answers with a status and never asks the user for
// anything; a store that would need a prompt answers interactionNotAllowed.
// Implementations are safe to call from any thread at any time, including
// several calls at once.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // A short name for logs ("Secret Service", "file").
    virtual QString name() const = 0;

    // Adds a new item; duplicateItem when one with the same names exists.
    virtual int32_t add(const SecretItemKey &key, const QByteArray &data) = 0;
    // Replaces the data of the existing item; itemNotFound when there is none.
    virtual int32_t replace(const SecretItemKey &key, const QByteArray &data) = 0;
    // Deletes the item; itemNotFound when there is none.
    virtual int32_t remove(const SecretItemKey &key) = 0;
    // The item's data.
    virtual SecretLookup lookup(const SecretItemKey &key) = 0;
    // The names of every item of one service; itemNotFound when there is none.
    virtual SecretSearch searchAll(const QString &service) = 0;
};

} // namespace orvane

#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"

#include <cstdint>
#include <optional>

namespace orvane {

// Errors of the secret store. Callers elsewhere test for itemNotFound (no such
// secret), aclInvalidated (the item can no longer be read; the user must sign
// in again) and locked (the store is locked or gave no answer in time: the
// secret may well be there, so ask again later and never ask the user to sign
// in again because of it).
class KeychainError : public OrvaneError {
public:
    enum class Case {
        saveFailed,
        loadFailed,
        deleteFailed,
        aclInvalidated,
        dataConversionFailed,
        itemNotFound,
        unexpectedData,
        duplicateItem,
        locked,
    };

    static KeychainError saveFailed(int32_t status) { return KeychainError(Case::saveFailed, status); }
    static KeychainError loadFailed(int32_t status) { return KeychainError(Case::loadFailed, status); }
    static KeychainError deleteFailed(int32_t status) { return KeychainError(Case::deleteFailed, status); }
    static KeychainError aclInvalidated(int32_t status) { return KeychainError(Case::aclInvalidated, status); }
    static KeychainError dataConversionFailed() { return KeychainError(Case::dataConversionFailed); }
    static KeychainError itemNotFound() { return KeychainError(Case::itemNotFound); }
    static KeychainError unexpectedData() { return KeychainError(Case::unexpectedData); }
    static KeychainError duplicateItem() { return KeychainError(Case::duplicateItem); }
    static KeychainError locked(int32_t status) { return KeychainError(Case::locked, status); }

    Case errorCase() const { return m_case; }
    // The store status the case carries, for the five cases that have one.
    std::optional<int32_t> status() const { return m_status; }

    QString description() const override;
    QString domain() const override { return QStringLiteral("OrvaneCore.KeychainError"); }
    int code() const override { return int(m_case); }

    // The store's text for a status, or "Unknown error".
    static QString statusMessage(int32_t status);

    bool operator==(const KeychainError &other) const { return m_case == other.m_case && m_status == other.m_status; }

private:
    explicit KeychainError(Case c, std::optional<int32_t> status = std::nullopt) : m_case(c), m_status(status) {}

    Case m_case;
    std::optional<int32_t> m_status;
};

} // namespace orvane

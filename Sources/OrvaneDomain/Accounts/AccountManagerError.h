#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QString>

namespace orvane {

// What the account list operations refuse; description() is the sentence the
// caller shows.
class AccountManagerError : public OrvaneError {
public:
    enum class Case { maxAccountsReached, accountAlreadyExists, accountNotFound, providerNotAvailable };

    static AccountManagerError maxAccountsReached(int limit);
    static AccountManagerError accountAlreadyExists(QString email);
    static AccountManagerError accountNotFound(QString id);
    static AccountManagerError providerNotAvailable(QString accountID);

    Case errorCase() const { return m_case; }
    // maxAccountsReached.
    int limit() const { return m_limit; }
    // The address, the account id, or empty.
    const QString &value() const { return m_value; }

    QString description() const override;
    int code() const override { return int(m_case); }

private:
    AccountManagerError(Case errorCase, int limit, QString value)
        : m_case(errorCase), m_limit(limit), m_value(std::move(value))
    {
    }

    Case m_case;
    int m_limit = 0;
    QString m_value;
};

} // namespace orvane

#pragma once

#include <QString>

#include <exception>
#include <string>

namespace orvane {

// Base of every error family in the system. Each family is one exception
// class holding its case and associated values; description() gives the case's
// exact user-facing sentence.
class OrvaneError : public std::exception {
public:
    ~OrvaneError() override = default;

    // The user-facing sentence of this error.
    virtual QString description() const = 0;

    // Family name in the bridged form ("OrvaneCore.MailProviderError") and the
    // case code within it; families that have no bridged form keep the defaults.
    virtual QString domain() const;
    virtual int code() const { return 0; }

    // UTF-8 of description(), computed once.
    const char *what() const noexcept override;

private:
    mutable std::string m_what;
};

// An error with a fixed sentence, for the few places that need one outside any
// family (test harness, platform glue).
class GenericError : public OrvaneError {
public:
    explicit GenericError(QString message) : m_message(std::move(message)) {}
    QString description() const override { return m_message; }

private:
    QString m_message;
};

// The sentence of any exception: description() for ours, what() otherwise.
QString errorDescription(const std::exception &error);
QString errorDescription(const std::exception_ptr &error);

} // namespace orvane

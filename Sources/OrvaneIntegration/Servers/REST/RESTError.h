#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QString>

namespace orvane {

// A REST failure with its status and the reason the client reads in the one
// error reply, {"error":true,"reason":…}.
class RESTError : public OrvaneError {
public:
    RESTError(int status, QString reason) : m_status(status), m_reason(std::move(reason)) {}

    QString description() const override { return m_reason; }
    QString domain() const override { return QStringLiteral("OrvaneIntegration.RESTError"); }
    int code() const override { return m_status; }

    int status() const { return m_status; }
    const QString &reason() const { return m_reason; }

private:
    int m_status;
    QString m_reason;
};

} // namespace orvane

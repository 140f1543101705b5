#pragma once

#include "OrvaneCore/Mail/ComposeContext.h"

#include <QObject>

#include <optional>

namespace orvane {

// The program's one-shot request for the compose window (New Message, a
// mailto link, a reply), with the context it was asked with. The window
// takes each request as it comes and withdraws it at once. Main thread.
class ComposeRequest : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isAsked() const = 0;
    virtual std::optional<ComposeContext> context() const = 0;
    // Takes the request back, so that the next one is announced again.
    virtual void withdraw() = 0;

Q_SIGNALS:
    void askedChanged();
};

} // namespace orvane

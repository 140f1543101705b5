#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QSslConfiguration>
#include <QUrl>

#include <memory>

namespace orvane {

class CertificatePinner;

// Downloads a document of further pins ({"google": [...], "microsoft":
// [...]}) and appends the sets it yields to `pinner`. The download goes
// through `pinner` too, so the document's own host must pass it. Never
// fails: the outcome is logged. `tls` is the session's TLS set-up (tests add
// their own authority).
orvane::Task<> fetchRemotePins(std::shared_ptr<CertificatePinner> pinner, QUrl url,
                               QSslConfiguration tls = QSslConfiguration::defaultConfiguration());

} // namespace orvane

#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QLoggingCategory>
#include <QString>

#include <functional>

namespace orvane::apitoken {

// The account of the local servers' bearer token in the secret store:
// AppConstants::keychainService() followed by ".integration.api_bearer_token".
QString keychainKey();

// A random (version 4) UUID, upper-case, 36 characters.
QString randomUUIDText();

// The stored token, read off the event loop. Only an item that is missing
// (or holds no text) is replaced, by `make()`, which is then stored; a store
// that is locked, unreachable or silent keeps its item: the run uses a new
// token of its own that is stored nowhere, and `logger` gets an error naming
// the item. A failed save is logged too. No token is ever logged.
orvane::Task<QString> loadOrCreate(std::function<QString()> make, const QLoggingCategory &logger);

} // namespace orvane::apitoken

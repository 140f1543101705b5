#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QVariant>

// Logging categories are named "<bundle identifier>.<Category>", the category
// being the type that logs ("com.orvane.app.Keychain").
#define ORVANE_BUNDLE_IDENTIFIER "com.orvane.app"

// Defines a function returning the category for a type, e.g.
//   ORVANE_LOG_CATEGORY(lcKeychain, "Keychain")
//   qCInfo(lcKeychain) << "...";
#define ORVANE_LOG_CATEGORY(function, category)                                       \
    inline const QLoggingCategory &function()                                         \
    {                                                                                 \
        static const QLoggingCategory instance(ORVANE_BUNDLE_IDENTIFIER "." category); \
        return instance;                                                              \
    }

namespace orvane::logging {

// A category by name, for code whose category is only known at run time.
const QLoggingCategory &category(const QString &name);

// Personal data (addresses, subjects, names, ids from mail, paths) is logged
// only through these helpers: the value itself when debug logging is on,
// "<private>" otherwise. Secrets never go through any log call.
bool isDebugLoggingEnabled();
void setDebugLoggingEnabled(bool enabled);
QString privateValue(const QString &value);
QString privateValue(const QVariant &value);

// The message pattern both programs install: time, level, category, text.
void installMessagePattern();

} // namespace orvane::logging

namespace orvane {
using logging::privateValue;
}

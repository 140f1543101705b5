/*
 * Turns errors into text: what() caches the UTF-8 of the virtual description(), and
 * errorDescription() picks the sentence by dynamic type.
 */
#include "OrvaneCore/Foundation/OrvaneError.h"

#include <typeinfo>

namespace orvane {

QString OrvaneError::domain() const
{
    return QString::fromLatin1(typeid(*this).name());
}

const char *OrvaneError::what() const noexcept
{
    if (m_what.empty()) {
        try {
            m_what = description().toStdString();
        } catch (...) {
            // Nothing may escape a noexcept function; m_what stays empty here, so the next call
            // tries again.
            return "OrvaneError";
        }
    }
    return m_what.c_str();
}

QString errorDescription(const std::exception &error)
{
    if (auto *ours = dynamic_cast<const OrvaneError *>(&error))
        return ours->description();
    return QString::fromUtf8(error.what());
}

QString errorDescription(const std::exception_ptr &error)
{
    // rethrow_exception() requires a non-null pointer.
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorDescription(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace orvane

#pragma once

#include "OrvaneCore/Mail/EnumText.h"

#include <QString>
#include <QStringList>

#include <algorithm>

namespace orvane {

// How a connection to a mail server is protected: TLS from the first byte,
// a plain connection upgraded with STARTTLS (which must succeed), or none at
// all. An account that never chose one gets the choice its port suggests.
enum class ConnectionSecurity { tls, startTLS, none };

template<>
struct EnumText<ConnectionSecurity> {
    static constexpr std::pair<ConnectionSecurity, std::string_view> cases[] = {
        {ConnectionSecurity::tls, "tls"},
        {ConnectionSecurity::startTLS, "starttls"},
        {ConnectionSecurity::none, "none"},
    };
};

namespace connectionsecurity {

// The well-known implicit-TLS ports; any other port upgrades with STARTTLS.
inline ConnectionSecurity forIMAPPort(qint64 port)
{
    return port == 993 ? ConnectionSecurity::tls : ConnectionSecurity::startTLS;
}

inline ConnectionSecurity forSMTPPort(qint64 port)
{
    return port == 465 ? ConnectionSecurity::tls : ConnectionSecurity::startTLS;
}

// The name a person sees in the forms and in a connection error.
inline QString displayName(ConnectionSecurity security)
{
    switch (security) {
    case ConnectionSecurity::tls:
        return QStringLiteral("TLS");
    case ConnectionSecurity::startTLS:
        return QStringLiteral("STARTTLS");
    case ConnectionSecurity::none:
        return QStringLiteral("None");
    }
    return {};
}

// Every choice's name, in declaration order: the forms' lists.
inline QStringList displayNames()
{
    QStringList names;
    for (const ConnectionSecurity security : allCases<ConnectionSecurity>())
        names.append(displayName(security));
    return names;
}

// The choice at `index` of displayNames(), if there is one.
inline std::optional<ConnectionSecurity> atIndex(int index)
{
    const auto cases = allCases<ConnectionSecurity>();
    if (index < 0 || std::size_t(index) >= cases.size())
        return std::nullopt;
    return cases[std::size_t(index)];
}

inline int indexOf(ConnectionSecurity security)
{
    const auto cases = allCases<ConnectionSecurity>();
    return int(std::find(cases.begin(), cases.end(), security) - cases.begin());
}

} // namespace connectionsecurity

} // namespace orvane

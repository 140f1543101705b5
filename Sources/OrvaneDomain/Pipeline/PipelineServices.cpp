#include "OrvaneDomain/Pipeline/PipelineServices.h"

#include <array>

namespace orvane {

namespace {

struct TypeName {
    RuleAction::ActionType type;
    const char *raw;
};

using T = RuleAction::ActionType;
constexpr std::array<TypeName, 19> typeNames{{
    {T::moveToFolder, "moveToFolder"}, {T::copyToFolder, "copyToFolder"}, {T::addLabel, "addLabel"},
    {T::removeLabel, "removeLabel"},   {T::archive, "archive"},           {T::markRead, "markRead"},
    {T::markUnread, "markUnread"},     {T::star, "star"},                 {T::unstar, "unstar"},
    {T::markJunk, "markJunk"},         {T::deleteMessage, "delete"},      {T::forward, "forward"},
    {T::redirectTo, "redirectTo"},     {T::notify, "notify"},             {T::setBundle, "setBundle"},
    {T::setPriority, "setPriority"},   {T::autoReply, "autoReply"},       {T::setColorLabel, "setColorLabel"},
    {T::saveAttachments, "saveAttachments"},
}};

} // namespace

QString RuleAction::rawValue(ActionType type)
{
    for (const TypeName &entry : typeNames)
        if (entry.type == type)
            return QString::fromLatin1(entry.raw);
    return {};
}

std::optional<RuleAction::ActionType> RuleAction::typeFromRawValue(const QString &raw)
{
    for (const TypeName &entry : typeNames)
        if (raw == QLatin1String(entry.raw))
            return entry.type;
    return std::nullopt;
}

bool BlockedSenderSets::isBlocked(const QString &address) const
{
    const QString lowered = address.toLower();
    const QStringList pieces = lowered.split(QLatin1Char('@'), Qt::SkipEmptyParts);
    const QString domain = pieces.isEmpty() ? QString() : pieces.last();
    if (allowedAddresses.contains(lowered) || allowedDomains.contains(domain))
        return false;
    return blockedAddresses.contains(lowered) || blockedDomains.contains(domain);
}

} // namespace orvane

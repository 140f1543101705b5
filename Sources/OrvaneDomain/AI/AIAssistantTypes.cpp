/*
 * Gives the assistant's enums their fixed list orders, display names and icon names. The functions
 * keep no state, and the raw texts used for storage come from the EnumText tables instead, so a
 * label can change here without touching stored values.
 */
#include "OrvaneDomain/AI/AIAssistantTypes.h"

namespace orvane::ai {

QList<AIProvider> allProviders()
{
    // Written out by hand: a new provider does not appear until it is added here, and nothing at
    // compile time checks that.
    return {AIProvider::claude, AIProvider::gemini, AIProvider::onDevice};
}

QString displayName(AIProvider provider)
{
    switch (provider) {
    case AIProvider::claude:
        return QStringLiteral("Claude");
    case AIProvider::gemini:
        return QStringLiteral("Gemini");
    case AIProvider::onDevice:
        return QStringLiteral("On-Device");
    }
    // Reached only by a value outside the enum, such as one made by a cast; it gives an empty
    // name.
    return {};
}

QList<ReplyTone> allTones()
{
    return {ReplyTone::professional, ReplyTone::friendly, ReplyTone::concise, ReplyTone::detailed};
}

QList<InboxCategory> allCategories()
{
    // The list order is separate from the order in which mail is tested against the categories.
    return {InboxCategory::primary, InboxCategory::social,  InboxCategory::promotions,
            InboxCategory::updates, InboxCategory::forums, InboxCategory::newsletters};
}

QString displayName(InboxCategory category)
{
    switch (category) {
    case InboxCategory::primary:
        return QStringLiteral("Primary");
    case InboxCategory::social:
        return QStringLiteral("Social");
    case InboxCategory::promotions:
        return QStringLiteral("Promotions");
    case InboxCategory::updates:
        return QStringLiteral("Updates");
    case InboxCategory::forums:
        return QStringLiteral("Forums");
    case InboxCategory::newsletters:
        return QStringLiteral("Newsletters");
    }
    return {};
}

QString iconName(InboxCategory category)
{
    switch (category) {
    case InboxCategory::primary:
        return QStringLiteral("tray.fill");
    case InboxCategory::social:
        return QStringLiteral("person.2.fill");
    case InboxCategory::promotions:
        return QStringLiteral("tag.fill");
    case InboxCategory::updates:
        return QStringLiteral("bell.fill");
    case InboxCategory::forums:
        return QStringLiteral("bubble.left.and.bubble.right.fill");
    case InboxCategory::newsletters:
        return QStringLiteral("newspaper.fill");
    }
    return {};
}

} // namespace orvane::ai

/*
 * Ties each feature flag to a text key and keeps its on/off state under that key in the standard
 * user defaults. A read goes from flag to key to stored value, and that value may be a boolean, a
 * number or text. A flag with nothing stored is on. The lookup from text back to a flag compares
 * against the same keys, so the two directions cannot disagree.
 */
#include "OrvaneCore/Config/FeatureFlag.h"

#include "OrvaneCore/Settings/UserDefaults.h"

namespace orvane {

QString toString(FeatureFlag flag)
{
    // These texts are the storage keys. Changing one orphans the value saved under the old text,
    // and the flag then reads as on again.
    switch (flag) {
    case FeatureFlag::gmailPushSync:
        return QStringLiteral("feature.gmail_push_sync");
    case FeatureFlag::aiCompose:
        return QStringLiteral("feature.ai_compose");
    case FeatureFlag::mcpServer:
        return QStringLiteral("feature.mcp_server");
    case FeatureFlag::softwareUpdates:
        return QStringLiteral("feature.software_updates");
    }
    return {};
}

QList<FeatureFlag> allFeatureFlags()
{
    // A flag missing from this list still works with isEnabled(), but featureFlagFromString()
    // cannot find it.
    return {FeatureFlag::gmailPushSync, FeatureFlag::aiCompose, FeatureFlag::mcpServer,
            FeatureFlag::softwareUpdates};
}

std::optional<FeatureFlag> featureFlagFromString(const QString &rawValue)
{
    for (FeatureFlag flag : allFeatureFlags()) {
        if (toString(flag) == rawValue)
            return flag;
    }
    return std::nullopt;
}

namespace {
// A stored text counts as true the way settings stores have always read it:
// after leading blanks, an optional sign and zeros, a "Y", "y", "T", "t" or a
// digit 1-9 comes first ("YES", "true", "1", "007"). Anything else is false.
bool textReadsAsTrue(const QString &text)
{
    // For " -007" the index passes the blank, the sign and both zeros and stops at 7: true. "0"
    // runs off the end and "0.5" stops at the point: both false.
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    while (i < text.size() && text.at(i) == u'0')
        ++i;
    if (i >= text.size())
        return false;
    const QChar c = text.at(i);
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

bool readsAsTrue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toLongLong() != 0;
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble() != 0.0;
    case QMetaType::QString:
        return textReadsAsTrue(value.toString());
    // A stored value of another type, such as a list, turns the flag off, whereas an absent one
    // leaves it on.
    default:
        return false;
    }
}
} // namespace

bool isEnabled(FeatureFlag flag)
{
    const std::optional<QVariant> stored = UserDefaults::standard().object(toString(flag));
    if (!stored)
        return true;
    return readsAsTrue(*stored);
}

void setEnabled(FeatureFlag flag, bool enabled)
{
    UserDefaults::standard().set(toString(flag), enabled);
}

} // namespace orvane

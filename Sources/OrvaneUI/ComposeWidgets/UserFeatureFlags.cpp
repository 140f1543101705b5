#include "OrvaneUI/ComposeWidgets/UserFeatureFlags.h"

#include "OrvaneCore/Settings/UserDefaults.h"

namespace orvane::ui {

QString rawValue(UserFeatureFlag flag)
{
    switch (flag) {
    case UserFeatureFlag::inlinePaste:
        return QStringLiteral("inline_paste");
    case UserFeatureFlag::aiCompose:
        return QStringLiteral("ai_compose");
    case UserFeatureFlag::readReceipts:
        return QStringLiteral("read_receipts");
    case UserFeatureFlag::emailExpiry:
        return QStringLiteral("email_expiry");
    }
    return {};
}

QString userDefaultsKey(UserFeatureFlag flag)
{
    return QStringLiteral("orvane.feature.") + rawValue(flag);
}

bool defaultValue(UserFeatureFlag flag)
{
    return flag != UserFeatureFlag::emailExpiry;
}

bool isEnabled(UserFeatureFlag flag)
{
    return UserDefaults::standard().boolValue(userDefaultsKey(flag)).value_or(defaultValue(flag));
}

} // namespace orvane::ui

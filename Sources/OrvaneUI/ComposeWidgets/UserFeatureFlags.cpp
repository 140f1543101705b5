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
    case UserFeatureFlag::linkTracking:
        return QStringLiteral("link_tracking");
    case UserFeatureFlag::sendAsIdentities:
        return QStringLiteral("send_as_identities");
    case UserFeatureFlag::watchForReply:
        return QStringLiteral("watch_for_reply");
    case UserFeatureFlag::mailMerge:
        return QStringLiteral("mail_merge");
    case UserFeatureFlag::signatureImages:
        return QStringLiteral("signature_images");
    case UserFeatureFlag::myWritingStyle:
        return QStringLiteral("my_writing_style");
    }
    return {};
}

QString userDefaultsKey(UserFeatureFlag flag)
{
    return QStringLiteral("orvane.feature.") + rawValue(flag);
}

bool defaultValue(UserFeatureFlag flag)
{
    return flag != UserFeatureFlag::emailExpiry && flag != UserFeatureFlag::linkTracking
           && flag != UserFeatureFlag::myWritingStyle;
}

bool isEnabled(UserFeatureFlag flag)
{
    return UserDefaults::standard().boolValue(userDefaultsKey(flag)).value_or(defaultValue(flag));
}

} // namespace orvane::ui

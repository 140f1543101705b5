#pragma once

#include <QStringList>

namespace orvane::LabelChips {

// The labels a person sees as chips, in their stored order with duplicates
// kept: none that begins with "CATEGORY_" and none of the ten system labels
// (INBOX, UNREAD, SENT, DRAFT, TRASH, SPAM, STARRED, IMPORTANT, CHAT,
// OPENED). Both tests are exact: "inbox" is a label of the user's.
QStringList visibleLabels(const QStringList &labels);

} // namespace orvane::LabelChips

#pragma once

#include "OrvaneUI/Contacts/MergedContact.h"

#include "OrvaneData/Records/Contact.h"
#include "OrvaneIntegration/System/ContactResult.h"

#include <QList>

namespace orvane::ui::ContactMerger {

// One entry per application contact (addresses equal once lower-cased count
// once, the one with more messages kept), enriched from the first
// address-book entry that lists its address; then one entry per book entry
// whose addresses no application contact holds (its first address not
// listed already), named by the entry's identifier. Sorted by display name, case-insensitively, in the user's locale.
// Pure: reads and keeps nothing.
QList<MergedContact> merge(const QList<Contact> &appContacts, const QList<ContactResult> &appleContacts);

// The panel's order: by display name, case-insensitive, system locale; stable.
void sortByDisplayName(QList<MergedContact> &contacts);

} // namespace orvane::ui::ContactMerger

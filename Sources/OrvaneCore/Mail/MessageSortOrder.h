#pragma once

#include "OrvaneCore/Mail/EnumText.h"

#include <QString>

namespace orvane {

// The order of the message list. toString() gives the raw value
// ("date_desc", ...), allCases<MessageSortOrder>() the cases in menu order.
enum class MessageSortOrder { dateDescending, dateAscending, sender, subject, size };

inline size_t qHash(MessageSortOrder value, size_t seed = 0) noexcept { return enumHash(value, seed); }

// The title shown in the sort menu.
QString displayName(MessageSortOrder order);

template<>
struct EnumText<MessageSortOrder> {
    using E = MessageSortOrder;
    static constexpr std::pair<E, std::string_view> cases[] = {
        {E::dateDescending, "date_desc"}, {E::dateAscending, "date_asc"}, {E::sender, "sender"},
        {E::subject, "subject"},          {E::size, "size"},
    };
};

} // namespace orvane

#pragma once

#include "OrvaneCore/Mail/EnumText.h"

namespace orvane {

// A per-message flag that MailProvider::flagMessage sets or clears; each
// engine maps it to its own server vocabulary. Its raw text ("read",
// "starred", ...) is also how a flag crosses the notification bus and JSON.
// fromString<MessageFlag>() matches the raw text exactly, letter case included.
enum class MessageFlag { read, starred, draft, answered, forwarded, junk };

inline size_t qHash(MessageFlag value, size_t seed = 0) noexcept { return enumHash(value, seed); }

template<>
struct EnumText<MessageFlag> {
    static constexpr std::pair<MessageFlag, std::string_view> cases[] = {
        {MessageFlag::read, "read"},           {MessageFlag::starred, "starred"},
        {MessageFlag::draft, "draft"},         {MessageFlag::answered, "answered"},
        {MessageFlag::forwarded, "forwarded"}, {MessageFlag::junk, "junk"},
    };
};

} // namespace orvane

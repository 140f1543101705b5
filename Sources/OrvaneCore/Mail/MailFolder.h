#pragma once

#include "OrvaneCore/Mail/JsonCodec.h"

#include <QSet>
#include <QString>

#include <optional>

namespace orvane {

// One folder of a mail account in the same shape for every engine: an IMAP
// mailbox, a Graph mail folder or a Gmail label. Values are stored exactly as
// the engine passes them; nothing is derived (not the role from the name, nor
// the parent from the path). `id` is the folder's identity.
struct MailFolder {
    // The folder's special purpose.
    enum class FolderRole { inbox, sent, drafts, trash, junk, archive, starred, allMail, custom };

    // The mailbox attributes of an IMAP LIST response that the model keeps.
    enum class FolderAttribute { noSelect, hasChildren, hasNoChildren, marked, unmarked };

    QString id;
    QString name;
    QString fullPath;
    std::optional<QString> parentID;
    FolderRole role = FolderRole::custom;
    qint64 unreadCount = 0;
    qint64 totalCount = 0;
    QString delimiter;
    QSet<FolderAttribute> attributes;

    bool operator==(const MailFolder &) const = default;
};

using FolderRole = MailFolder::FolderRole;
using FolderAttribute = MailFolder::FolderAttribute;

inline size_t qHash(MailFolder::FolderRole value, size_t seed = 0) noexcept { return enumHash(value, seed); }
inline size_t qHash(MailFolder::FolderAttribute value, size_t seed = 0) noexcept { return enumHash(value, seed); }
size_t qHash(const MailFolder &value, size_t seed = 0) noexcept;

template<>
struct EnumText<MailFolder::FolderRole> {
    using E = MailFolder::FolderRole;
    static constexpr std::pair<E, std::string_view> cases[] = {
        {E::inbox, "inbox"}, {E::sent, "sent"},       {E::drafts, "drafts"},
        {E::trash, "trash"}, {E::junk, "junk"},       {E::archive, "archive"},
        {E::starred, "starred"}, {E::allMail, "allMail"}, {E::custom, "custom"},
    };
};

template<>
struct EnumText<MailFolder::FolderAttribute> {
    using E = MailFolder::FolderAttribute;
    static constexpr std::pair<E, std::string_view> cases[] = {
        {E::noSelect, "noSelect"}, {E::hasChildren, "hasChildren"}, {E::hasNoChildren, "hasNoChildren"},
        {E::marked, "marked"},     {E::unmarked, "unmarked"},
    };
};

template<>
struct json::Record<MailFolder> {
    static constexpr auto fields = std::tuple{
        json::field("id", &MailFolder::id),
        json::field("name", &MailFolder::name),
        json::field("fullPath", &MailFolder::fullPath),
        json::field("parentID", &MailFolder::parentID),
        json::field("role", &MailFolder::role),
        json::field("unreadCount", &MailFolder::unreadCount),
        json::field("totalCount", &MailFolder::totalCount),
        json::field("delimiter", &MailFolder::delimiter),
        json::field("attributes", &MailFolder::attributes),
    };
};

} // namespace orvane

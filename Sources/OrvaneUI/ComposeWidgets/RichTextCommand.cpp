/*
 * Builds formatting commands, translates their kinds to and from names through one table, and
 * compares them. Kinds that need a value come from their own factory functions, while fromName()
 * makes the others.
 */
#include "OrvaneUI/ComposeWidgets/RichTextCommand.h"

#include <array>
#include <utility>

namespace orvane::ui {

namespace {

using Kind = RichTextCommand::Kind;

// Read in both directions, by toString() and fromName(). A new kind needs an entry here and a
// larger count; without the entry it has an empty name and can't be made from one.
constexpr std::array<std::pair<Kind, const char *>, 22> kindNames{{
    {Kind::bold, "bold"},
    {Kind::italic, "italic"},
    {Kind::underline, "underline"},
    {Kind::strikethrough, "strikethrough"},
    {Kind::inlineCode, "inlineCode"},
    {Kind::heading, "heading"},
    {Kind::textColor, "textColor"},
    {Kind::highlight, "highlight"},
    {Kind::alignLeft, "alignLeft"},
    {Kind::alignCenter, "alignCenter"},
    {Kind::alignRight, "alignRight"},
    {Kind::alignJustify, "alignJustify"},
    {Kind::indent, "indent"},
    {Kind::outdent, "outdent"},
    {Kind::bulletList, "bulletList"},
    {Kind::numberedList, "numberedList"},
    {Kind::blockQuote, "blockQuote"},
    {Kind::horizontalRule, "horizontalRule"},
    {Kind::insertImage, "insertImage"},
    {Kind::clearFormatting, "clearFormatting"},
    {Kind::undo, "undo"},
    {Kind::redo, "redo"},
}};

} // namespace

QString toString(RichTextCommand::Kind kind)
{
    for (const auto &[candidate, name] : kindNames)
        if (candidate == kind)
            return QString::fromLatin1(name);
    return {};
}

// Keep this in step with the factories below and with operator==: a kind listed here is refused by
// fromName().
bool carriesValue(RichTextCommand::Kind kind)
{
    return kind == Kind::heading || kind == Kind::textColor || kind == Kind::highlight
        || kind == Kind::insertImage;
}

RichTextCommand RichTextCommand::heading(int level)
{
    RichTextCommand command(Kind::heading);
    command.m_level = level;
    return command;
}

RichTextCommand RichTextCommand::textColor(const QColor &color)
{
    RichTextCommand command(Kind::textColor);
    command.m_color = color;
    return command;
}

RichTextCommand RichTextCommand::highlight(const QColor &color)
{
    RichTextCommand command(Kind::highlight);
    command.m_color = color;
    return command;
}

RichTextCommand RichTextCommand::insertImage(const QUrl &url)
{
    RichTextCommand command(Kind::insertImage);
    command.m_url = url;
    return command;
}

// The match is exact, including case. "bold" gives a command, but "heading" gives none, as the
// name alone doesn't tell the level; an unknown name gives none either.
std::optional<RichTextCommand> RichTextCommand::fromName(const QString &name)
{
    for (const auto &[kind, text] : kindNames)
        if (name == QLatin1String(text))
            return carriesValue(kind) ? std::nullopt : std::optional(RichTextCommand(kind));
    return std::nullopt;
}

QString RichTextCommand::kindName() const
{
    return toString(m_kind);
}

bool operator==(const RichTextCommand &a, const RichTextCommand &b)
{
    if (a.m_kind != b.m_kind)
        return false;
    // Only the value that belongs to the kind is compared. Two undo commands are equal, while
    // headings of level 1 and 2 differ.
    switch (a.m_kind) {
    case Kind::heading:
        return a.m_level == b.m_level;
    case Kind::textColor:
    case Kind::highlight:
        return a.m_color == b.m_color;
    case Kind::insertImage:
        return a.m_url == b.m_url;
    default:
        return true;
    }
}

} // namespace orvane::ui

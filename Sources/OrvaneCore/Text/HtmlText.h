#pragma once

#include <QString>

// Plain text read out of HTML by pattern, never by a parser: previews,
// scans and link texts only need the words, and a pattern never runs what
// it reads. Each reader of HTML has its own rule, named below; a rule is a
// set of the options of `HtmlTextRule`. Pure; safe from any thread.
namespace orvane {

struct HtmlTextRule {
    // What a tag, "<" through the next ">", leaves in its place.
    enum class Tag { removed, space };
    Tag tag = Tag::removed;
    // Whether "<>" is a tag too. Otherwise a tag holds at least one
    // character, and "<>" stays as written.
    bool emptyTags = false;
    // style, script and head elements leave one space each, with what they
    // hold, before any other tag is read (each kind over the whole text in
    // that order; an element that is never closed is a lone tag).
    bool hiddenElements = false;
    // A line break in place of each <br>, <hr> and end of a block element
    // (paragraphs, divisions, list items, table rows, headings and the
    // like); every other tag as `tag` says.
    bool lineBreaks = false;
    // Afterwards: the references decoded once (HtmlEntities::decode), a
    // no-break space written as one ("&nbsp;", "&#160;", "&#xA0;", in any
    // case) as a plain space.
    bool entities = false;
    // Afterwards: every run of two or more white-space characters one space,
    // then spaces and tabs trimmed from both ends.
    bool collapseWhiteSpace = false;
};

namespace HtmlText {

// Every "<" through the next ">" removed with nothing in its place; white
// space and references stay, and so does all from a "<" without ">" after it.
// What the outgoing-mail scanner reads of a draft's HTML.
inline constexpr HtmlTextRule tagsRemoved{.tag = HtmlTextRule::Tag::removed, .emptyTags = true};
// Tags of at least one character removed: the words of a link.
inline constexpr HtmlTextRule linkText{.tag = HtmlTextRule::Tag::removed};
// Hidden elements and tags as spaces, references decoded, white space as
// it is: the source of a stored message preview.
inline constexpr HtmlTextRule snippetSource{
    .tag = HtmlTextRule::Tag::space, .hiddenElements = true, .entities = true};
// Hidden elements dropped, lines kept where the markup breaks them, other
// tags removed and references decoded: the text the calendar-event finder
// reads, whose place patterns run to the end of a line.
inline constexpr HtmlTextRule eventText{
    .tag = HtmlTextRule::Tag::removed, .hiddenElements = true, .lineBreaks = true, .entities = true};
// Tags as spaces and white space collapsed: one line of a list row.
inline constexpr HtmlTextRule previewLine{.tag = HtmlTextRule::Tag::space, .collapseWhiteSpace = true};

QString toPlainText(const QString &html, const HtmlTextRule &rule);

// Whether the text holds something that opens a tag ("<", optional white
// space, a letter, up to a ">"): text that came as HTML.
bool containsTag(const QString &text);

} // namespace HtmlText

} // namespace orvane

#pragma once

#include <QString>

namespace orvane::ui {

// The compose window's Markdown: one line at a time, headings of one to three
// levels, bullets, bold, italics and links, nothing more. Its output is fixed
// (people keep messages written with it), so a full Markdown library would
// change what they send.
namespace MarkdownMail {

// "<html><body>" + every line converted, joined by "\n" + "</body></html>".
// Every newline character separates lines, so "\r\n" leaves an empty line.
QString toHTML(const QString &markdown);
QString lineToHTML(const QString &line);
// Escapes &, <, > and " first, so typed markup stays text.
QString inlineToHTML(const QString &text);

} // namespace MarkdownMail

} // namespace orvane::ui

#pragma once

#include <QString>

namespace orvane::text {

// Outside text (a file name from mail) as it is shown: without the
// characters that turn text around or embed it (U+202A-U+202E,
// U+2066-U+2069, the marks U+200E, U+200F and U+061C), so that
// "invoice<U+202E>fdp.desktop" reads as what it is rather than as
// "invoicepotksed.pdf".
QString withoutDirectionControls(const QString &text);
// The same inside a sentence: isolated (FSI ... PDI), so that a name in a
// right-to-left script keeps its own order and leaves the sentence's alone.
QString isolatedForSentence(const QString &text);

} // namespace orvane::text

#pragma once

#include <QDateTime>
#include <QString>

namespace orvane {

// The one-paragraph preview a comfortable row shows under its subject.
struct PreviewText {
    QString text;
    // A placeholder is drawn dimmed.
    bool isPlaceholder = false;

    bool operator==(const PreviewText &) const = default;
};

// The placeholders shown when a snippet leaves nothing readable.
QString previewLoadingText();     // "Loading…"
QString previewUnavailableText(); // "(Preview unavailable)"

// Markup replaced by spaces, separator lines ("--...") and MIME header lines
// dropped, the rest joined by spaces; the empty text unless more than nine
// characters are left, or unless anything is left when `anyLength`.
QString cleanedPreview(const QString &text, bool anyLength = false);

// The row's preview: the snippet decoded and cleaned, or a placeholder. The
// placeholder says "unavailable" only when the message is at least 30 seconds
// old and its account's sync has failed; otherwise its body may still come.
// Once the body is stored nothing more will come: a short preview is then the
// whole text and is shown as it is, and a message without text shows none,
// rather than "Loading…" for good.
PreviewText previewText(const QString &snippet, const QDateTime &date, const QDateTime &now,
                        bool accountSyncFailed, bool hasBody = false);

} // namespace orvane

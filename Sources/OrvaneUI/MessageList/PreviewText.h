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
// characters are left.
QString cleanedPreview(const QString &text);

// The row's preview: the snippet decoded and cleaned, or a placeholder. The
// placeholder says "unavailable" only when the message is at least 30 seconds
// old and its account's sync has failed; otherwise its body may still come.
PreviewText previewText(const QString &snippet, const QDateTime &date, const QDateTime &now,
                        bool accountSyncFailed);

} // namespace orvane

#pragma once

#include "OrvaneData/Records/Account.h"
#include "OrvaneUI/ComposeWidgets/RecipientToken.h"

#include <QDateTime>
#include <QFont>
#include <QList>
#include <QLocale>
#include <QString>
#include <QTextCharFormat>

#include <optional>

class QTextDocument;

namespace orvane::ui {

// Text the compose window itself puts into the body, and the template
// placeholders it fills.
namespace ComposeText {

// The compose font ("defaultComposeFontName" at "defaultComposeFontSize";
// "System" or an unknown name gives the system font of that size).
QFont bodyFont();
// The compose font with no colour set (the theme's colour on screen, the
// reader's in the sent message): what every text a compose action puts
// into the body carries.
QTextCharFormat baseBodyFormat();

// The whole body becomes `text` in the base format.
void setPlainBody(QTextDocument &body, const QString &text);
// `text` in the base format at the very end of the body.
void appendToBody(QTextDocument &body, const QString &text);

// The body as plain text; blocks marked as quoted (a block-quote level of
// one or more) have each line led by "> " per level, as RFC 3676 quotes
// (an empty quoted line is ">" alone).
QString plainTextWithQuotes(const QTextDocument &body);
// Gives the body's blocks back the quote levels that `plainText` (what
// plainTextWithQuotes() made of the same text) shows: the HTML a draft is
// kept in does not carry them. A block whose lines `plainText` does not
// show at one level stops the matching; it and the blocks after it keep
// their levels.
void restoreQuoteLevels(QTextDocument &body, const QString &plainText);
// Marks as quoted the block whose text is `attribution` and every block
// after it: the quote that a reply or forward starts with.
void markQuoteFrom(QTextDocument &body, const QString &attribution);

// The values of the template placeholders, in the order they are replaced.
struct Placeholders {
    QString name;
    QString date;
    QString signature;
    QString sender;
    QString email;
};
// From the first To recipient and the sending account (none: its three are
// empty); the date is `today` in the locale's long format.
Placeholders placeholders(const QList<RecipientToken> &to, const Account *sendingAccount, const QDate &today,
                          const QLocale &locale = QLocale());
// Replaces "{{name}}", "{{date}}", "{{signature}}", "{{sender}}" and
// "{{email}}" one after the other, each over the text the one before left.
QString fillPlaceholders(QString text, const Placeholders &values);

} // namespace ComposeText

} // namespace orvane::ui

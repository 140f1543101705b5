#include "OrvaneUI/Compose/ComposeText.h"

#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"

#include <QFontDatabase>
#include <QScopeGuard>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <optional>

namespace orvane::ui::ComposeText {

namespace {

// A block's lines as toPlainText() gives them.
QStringList blockLines(const QTextBlock &block)
{
    QString text = block.text();
    text.replace(QChar::LineSeparator, u'\n').replace(QChar::Nbsp, u' ');
    return text.split(u'\n');
}

QString quotedLine(const QString &line, int level)
{
    if (level <= 0)
        return line;
    return QString(level, u'>') + (line.isEmpty() ? QString() : u' ' + line);
}

// Equal but for trailing white space, which an HTML reader may add to a
// block's end.
bool sameLine(QStringView a, QStringView b)
{
    while (!a.isEmpty() && a.back().isSpace())
        a.chop(1);
    while (!b.isEmpty() && b.back().isSpace())
        b.chop(1);
    return a == b;
}

// The level at which `lines` read as `shown`, if one does.
std::optional<int> levelShown(const QStringList &lines, const QStringList &shown)
{
    const QString &first = shown.first();
    qsizetype marks = 0;
    while (marks < first.size() && first[marks] == u'>')
        ++marks;
    // Level 0 first: a line of the user's own may begin with ">".
    for (const int level : {0, int(marks)}) {
        bool all = true;
        for (qsizetype i = 0; i < lines.size() && all; ++i)
            all = sameLine(quotedLine(lines[i], level), shown[i]);
        if (all)
            return level;
    }
    return std::nullopt;
}

} // namespace

QString plainTextWithQuotes(const QTextDocument &body)
{
    bool anyQuoted = false;
    for (QTextBlock block = body.begin(); block.isValid() && !anyQuoted; block = block.next())
        anyQuoted = block.blockFormat().intProperty(QTextFormat::BlockQuoteLevel) > 0;
    if (!anyQuoted)
        return body.toPlainText();
    QStringList lines;
    for (QTextBlock block = body.begin(); block.isValid(); block = block.next()) {
        const int level = block.blockFormat().intProperty(QTextFormat::BlockQuoteLevel);
        for (const QString &line : blockLines(block))
            lines.append(quotedLine(line, level));
    }
    return lines.join(u'\n');
}

// Block formats below are set in one edit: set one by one, each was an
// edit of its own that laid the document out and told every reader of the
// body, once a block, which held a long quote for minutes.
void restoreQuoteLevels(QTextDocument &body, const QString &plainText)
{
    const QStringList shown = plainText.split(u'\n');
    qsizetype next = 0;
    QTextCursor edit(&body);
    edit.beginEditBlock();
    const auto done = qScopeGuard([&] { edit.endEditBlock(); });
    for (QTextBlock block = body.begin(); block.isValid(); block = block.next()) {
        const QStringList lines = blockLines(block);
        if (next + lines.size() > shown.size())
            return;
        const std::optional<int> level = levelShown(lines, shown.mid(next, lines.size()));
        if (!level)
            return;
        next += lines.size();
        if (block.blockFormat().intProperty(QTextFormat::BlockQuoteLevel) == *level)
            continue;
        QTextBlockFormat format = block.blockFormat();
        format.setProperty(QTextFormat::BlockQuoteLevel, *level);
        edit.setPosition(block.position());
        edit.setBlockFormat(format);
    }
}

void markQuoteFrom(QTextDocument &body, const QString &attribution)
{
    QTextBlock block = body.begin();
    while (block.isValid() && block.text().trimmed() != attribution)
        block = block.next();
    if (!block.isValid())
        return;
    QTextCursor edit(&body);
    edit.beginEditBlock();
    for (; block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        format.setProperty(QTextFormat::BlockQuoteLevel, 1);
        edit.setPosition(block.position());
        edit.setBlockFormat(format);
    }
    edit.endEditBlock();
}

QFont bodyFont()
{
    const UserDefaults &defaults = UserDefaults::standard();
    const QString name = defaults.stringForKey(prefkeys::defaultComposeFontName, QStringLiteral("System"));
    double size = defaults.doubleForKey(prefkeys::defaultComposeFontSize, 14);
    if (!(size > 0 && size < 1000))
        size = 14;
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (name != QLatin1String("System") && QFontDatabase::hasFamily(name))
        font.setFamily(name);
    font.setPointSizeF(size);
    return font;
}

QTextCharFormat baseBodyFormat()
{
    // No colour of its own: the editor paints such text in the theme's text
    // colour, and the message leaves with none, so the reader's own colours
    // apply (a dark theme's near-white would be unreadable on white).
    QTextCharFormat format;
    format.setFont(bodyFont());
    return format;
}

void setPlainBody(QTextDocument &body, const QString &text)
{
    body.clear();
    QTextCursor cursor(&body);
    cursor.setBlockCharFormat(baseBodyFormat());
    cursor.insertText(text, baseBodyFormat());
}

void appendToBody(QTextDocument &body, const QString &text)
{
    QTextCursor cursor(&body);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text, baseBodyFormat());
}

Placeholders placeholders(const QList<RecipientToken> &to, const Account *sendingAccount, const QDate &today,
                          const QLocale &locale)
{
    Placeholders values;
    if (!to.isEmpty())
        values.name = to.first().name.isEmpty() ? to.first().email : to.first().name;
    values.date = locale.toString(today, QLocale::LongFormat);
    if (sendingAccount) {
        // The signature placeholder stands for the name one signs with.
        values.signature = sendingAccount->displayName;
        values.sender = sendingAccount->displayName;
        values.email = sendingAccount->email;
    }
    return values;
}

QString fillPlaceholders(QString text, const Placeholders &values)
{
    text.replace(QStringLiteral("{{name}}"), values.name);
    text.replace(QStringLiteral("{{date}}"), values.date);
    text.replace(QStringLiteral("{{signature}}"), values.signature);
    text.replace(QStringLiteral("{{sender}}"), values.sender);
    text.replace(QStringLiteral("{{email}}"), values.email);
    return text;
}

} // namespace orvane::ui::ComposeText

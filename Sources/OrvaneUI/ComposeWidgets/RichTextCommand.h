#pragma once

#include <QColor>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQmlIntegration/qqmlintegration.h>

#include <optional>

namespace orvane::ui {

// One one-shot editing command for the rich-text editor. A sender never calls
// the editor: it places a command in the editor's pendingCommand, which the
// editor applies once and empties. Four kinds carry a value: heading (level),
// textColor and highlight (colour), insertImage (URL).
class RichTextCommand {
    Q_GADGET
    QML_VALUE_TYPE(richTextCommand)
    Q_PROPERTY(QString kind READ kindName CONSTANT)
    Q_PROPERTY(int level READ level CONSTANT)
    Q_PROPERTY(QColor color READ color CONSTANT)
    Q_PROPERTY(QUrl url READ url CONSTANT)

public:
    enum class Kind {
        bold, italic, underline, strikethrough, inlineCode, heading, textColor, highlight,
        alignLeft, alignCenter, alignRight, alignJustify, indent, outdent, bulletList, numberedList,
        blockQuote, horizontalRule, insertImage, clearFormatting, undo, redo,
    };

    RichTextCommand() = default;
    // A kind without a value (bold, undo, ...).
    static RichTextCommand make(Kind kind) { return RichTextCommand(kind); }
    static RichTextCommand heading(int level);
    static RichTextCommand textColor(const QColor &color);
    static RichTextCommand highlight(const QColor &color);
    static RichTextCommand insertImage(const QUrl &url);
    // By the kind's name ("bold", "alignCenter"); only kinds without a value.
    static std::optional<RichTextCommand> fromName(const QString &name);

    Kind kind() const { return m_kind; }
    QString kindName() const;
    int level() const { return m_level; }
    QColor color() const { return m_color; }
    QUrl url() const { return m_url; }

    // Same kind and, where the kind carries one, an equal value. Colours are
    // equal by their components, not by identity.
    friend bool operator==(const RichTextCommand &a, const RichTextCommand &b);

private:
    explicit RichTextCommand(Kind kind) : m_kind(kind) {}

    Kind m_kind = Kind::bold;
    int m_level = 0;
    QColor m_color;
    QUrl m_url;
};

QString toString(RichTextCommand::Kind kind);
bool carriesValue(RichTextCommand::Kind kind);

} // namespace orvane::ui

Q_DECLARE_METATYPE(orvane::ui::RichTextCommand)

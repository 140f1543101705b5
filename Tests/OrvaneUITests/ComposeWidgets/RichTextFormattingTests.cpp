/*
 * Exercises the compose editor's formatting commands: first their equality and names as values,
 * then their effect on a real QTextDocument. An Editor ties a document to its RichTextEditorModel;
 * a test sets the caret or selection, applies a command and reads text, character formats or block
 * formats back from the document. No text area takes part, so the Editor also stands in for the
 * keystrokes and caret moves a view would report. Commands given through apply can be checked
 * straight away, while pending commands and typing formats need the event loop to turn first.
 */
#include "TestRegistry.h"

#include "OrvaneUI/ComposeWidgets/RichTextCommand.h"
#include "OrvaneUI/ComposeWidgets/RichTextEditorModel.h"
#include "OrvaneUI/ComposeWidgets/RichTextFormatter.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

using namespace orvane::ui;
using Kind = RichTextCommand::Kind;

namespace {

// A document with its editor model, the caret or selection set by the test.
struct Editor {
    // Declared before the model, which is given its address, so the document is destroyed after
    // it.
    QTextDocument document;
    RichTextEditorModel model;

    // Text, spell check and font size are set before the model gets the document, so the tests
    // start from a settled state. The default base of 14 is what the expected heading sizes build
    // on.
    explicit Editor(const QString &text = {}, double baseSize = 14)
    {
        document.setPlainText(text);
        model.setSpellCheckEnabled(false);
        model.setFontSize(baseSize);
        model.setDocument(&document);
    }

    void select(int start, int end) { model.setSelection(start, end); }
    // characterCount() includes the closing paragraph separator, which can't be selected: "text"
    // counts 5, so the selection runs from 0 to 4.
    void selectAll() { model.setSelection(0, document.characterCount() - 1); }
    void apply(const RichTextCommand &command) { model.apply(command); }
    void apply(Kind kind) { model.apply(RichTextCommand::make(kind)); }

    // What a keystroke at the caret does: the text goes in where the caret is
    // and the caret moves after it.
    void type(const QString &text)
    {
        // This cursor knows nothing of a format the model holds for the next text. It inserts like
        // any other edit, and the model has to style the new text itself. The new caret is
        // reported afterwards, as a view would do, and one turn of the event loop lets queued work
        // run.
        QTextCursor cursor(&document);
        cursor.setPosition(model.selectionStart());
        cursor.insertText(text);
        model.setSelection(cursor.position(), cursor.position());
        QCoreApplication::processEvents();
    }

    // A Qt cursor reports the format of the character before it, so asking one position further on
    // gives the character at `position` itself: formatAt(0) is about the first character.
    QTextCharFormat formatAt(int position) const { return RichTextFormatter::formatAt(document, position + 1); }
    QStringList lines() const { return document.toPlainText().split(QLatin1Char('\n')); }

    // Puts a small inline image at `position`.
    QString insertImage(int position)
    {
        // The picture is registered as a resource under the same name the format carries, so the
        // document can resolve it. The name is returned for tests that check it is still there
        // later.
        const QString name = QStringLiteral("cid:pic@test");
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        document.addResource(QTextDocument::ImageResource, QUrl(name), image);
        QTextImageFormat format;
        format.setName(name);
        QTextCursor cursor(&document);
        cursor.setPosition(position);
        cursor.insertImage(format);
        return name;
    }

    // An image is one object character in the text. Neighbouring characters of equal format share
    // a fragment, so the fragment's length is added: the same image twice in a row counts as 2.
    int imageCount() const
    {
        int count = 0;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                count += it.fragment().charFormat().isImageFormat() ? it.fragment().length() : 0;
        return count;
    }
};

} // namespace

class RichTextCommandTests : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs two commands that differ in one respect at most, so a failing row names the
    // part of the comparison at fault: the kind, or the value it carries.
    void equality_data()
    {
        QTest::addColumn<RichTextCommand>("a");
        QTest::addColumn<RichTextCommand>("b");
        QTest::addColumn<bool>("equal");
        const QColor red(255, 0, 0);
        QTest::newRow("same colour, text vs highlight") << RichTextCommand::textColor(red) << RichTextCommand::highlight(red) << false;
        // The two colours are built by different routes, from fractions and from 0 to 255
        // integers, but hold the same components, so the commands must be equal.
        QTest::newRow("separate colours, same components")
            << RichTextCommand::textColor(QColor::fromRgbF(1, 0, 0)) << RichTextCommand::textColor(QColor(255, 0, 0)) << true;
        QTest::newRow("heading 1 vs 2") << RichTextCommand::heading(1) << RichTextCommand::heading(2) << false;
        QTest::newRow("heading 2 twice") << RichTextCommand::heading(2) << RichTextCommand::heading(2) << true;
        QTest::newRow("image, equal URLs") << RichTextCommand::insertImage(QUrl("file:///a.png"))
                                           << RichTextCommand::insertImage(QUrl("file:///a.png")) << true;
        QTest::newRow("image, other URL") << RichTextCommand::insertImage(QUrl("file:///a.png"))
                                          << RichTextCommand::insertImage(QUrl("file:///b.png")) << false;
        QTest::newRow("undo vs undo") << RichTextCommand::make(Kind::undo) << RichTextCommand::make(Kind::undo) << true;
        QTest::newRow("undo vs redo") << RichTextCommand::make(Kind::undo) << RichTextCommand::make(Kind::redo) << false;
    }

    void equality()
    {
        QFETCH(RichTextCommand, a);
        QFETCH(RichTextCommand, b);
        QFETCH(bool, equal);
        QCOMPARE(a == b, equal);
        // Compared both ways round, so equality can't depend on which command stands on the left.
        QCOMPARE(b == a, equal);
    }

    void namesRoundTripOnlyForKindsWithoutAValue()
    {
        // A name alone can stand for strikethrough, but a heading also needs its level, which a
        // name doesn't carry. It therefore gives no command, just like an unknown word.
        QVERIFY(RichTextCommand::fromName(QStringLiteral("strikethrough"))->kind() == Kind::strikethrough);
        QVERIFY(!RichTextCommand::fromName(QStringLiteral("heading")));
        QVERIFY(!RichTextCommand::fromName(QStringLiteral("nonsense")));
    }
};

class RichTextEditorTests : public QObject {
    Q_OBJECT

private slots:
    void headingSizes_data()
    {
        // At base 14 the three levels add 12, 8 and 4 points. At base 10 that would give 22, 18
        // and 14, but 24, 20 and 17 are expected, so small fonts have a lower bound for each
        // level. Level 4 keeps the base size, though the test still expects it bold.
        QTest::addColumn<double>("base");
        QTest::addColumn<int>("level");
        QTest::addColumn<double>("points");
        QTest::newRow("14, H1") << 14.0 << 1 << 26.0;
        QTest::newRow("14, H2") << 14.0 << 2 << 22.0;
        QTest::newRow("14, H3") << 14.0 << 3 << 18.0;
        QTest::newRow("10, H1") << 10.0 << 1 << 24.0;
        QTest::newRow("10, H2") << 10.0 << 2 << 20.0;
        QTest::newRow("10, H3") << 10.0 << 3 << 17.0;
        QTest::newRow("14, level 4") << 14.0 << 4 << 14.0;
    }

    // The caret inside a paragraph restyles the whole paragraph, and nothing
    // of the next one.
    void headingSizes()
    {
        QFETCH(double, base);
        QFETCH(int, level);
        QFETCH(double, points);
        Editor editor(QStringLiteral("A title\nbody"), base);
        editor.select(3, 3);
        editor.apply(RichTextCommand::heading(level));
        // Positions 0 and 6 are the first and last letters of "A title", so the whole paragraph is
        // covered although the caret sat at 3.
        for (int position : {0, 6}) {
            QCOMPARE(editor.formatAt(position).fontPointSize(), points);
            QCOMPARE(editor.formatAt(position).fontWeight(), int(QFont::Bold));
        }
        // Position 8 is the "b" of "body". The property itself is looked for, because fontWeight()
        // would answer with a default even when no weight was ever set.
        QVERIFY(!editor.formatAt(8).hasProperty(QTextFormat::FontWeight));
    }

    void headingOnAnEmptyTextStartsWithTheTypedText()
    {
        // With nothing to restyle, the command must insert nothing and keep its format for the
        // first typed text. The size is 26, heading 1 at base 14.
        Editor editor;
        editor.apply(RichTextCommand::heading(1));
        QVERIFY(editor.document.isEmpty());
        editor.type(QStringLiteral("Big"));
        QTRY_COMPARE(editor.formatAt(1).fontPointSize(), 26.0);
    }

    void numberingRenumbersFromOne()
    {
        Editor editor(QStringLiteral("3. first\n7.  second\nafter"));
        // The selection starts inside the first line and ends at 12, just before "second", yet
        // both lines are rewritten whole. The old numbers 3 and 7 and the extra space go, and
        // "after" is left alone.
        editor.select(1, 12);
        editor.apply(Kind::numberedList);
        QCOMPARE(editor.lines(), (QStringList{"1. first", "2. second", "after"}));
        // The rewritten lines are selected.
        QCOMPARE(editor.model.selectionStart(), 1);
        // The model's own selection still starts at 1 after the command; the range to select goes
        // out as a signal for the view. Lines of 8 and 9 characters with a break between them give
        // 0 to 18. The second run also shows that lines already numbered don't change.
        QSignalSpy selected(&editor.model, &RichTextEditorModel::selectRequested);
        editor.apply(Kind::numberedList);
        QCOMPARE(selected.takeFirst(), (QVariantList{0, 18}));
        QCOMPARE(editor.lines(), (QStringList{"1. first", "2. second", "after"}));
    }

    void bulletsNeverDoubleAndEmptyLinesStayEmpty()
    {
        // The first line already has its bullet and must keep just the one; the empty line between
        // must not become a lone bullet.
        Editor editor(QStringLiteral("\u2022 one\n\ntwo"));
        editor.selectAll();
        editor.apply(Kind::bulletList);
        QCOMPARE(editor.lines(), (QStringList{"\u2022 one", "", "\u2022 two"}));
    }

    void blockQuotePrefixesAndIndentsEveryLine()
    {
        Editor editor(QStringLiteral("one\ntwo\nthree"));
        QTextCursor cursor(&editor.document);
        QTextBlockFormat indented;
        indented.setLeftMargin(10);
        // The cursor stands at the start, so only the first paragraph gets the margin of 10. All
        // three end at 24, which shows that quoting sets the indent and does not add to it, or the
        // first would be at 34.
        cursor.setBlockFormat(indented);
        editor.selectAll();
        editor.apply(Kind::blockQuote);
        QCOMPARE(editor.lines(), (QStringList{"> one", "> two", "> three"}));
        for (QTextBlock block = editor.document.begin(); block.isValid(); block = block.next()) {
            QCOMPARE(RichTextFormatter::headIndent(block.blockFormat()), 24.0);
            QCOMPARE(RichTextFormatter::firstLineHeadIndent(block.blockFormat()), 24.0);
        }
    }

    void outdentStopsAtZero()
    {
        Editor editor(QStringLiteral("text"));
        QTextCursor cursor(&editor.document);
        QTextBlockFormat indented;
        indented.setLeftMargin(10);
        cursor.setBlockFormat(indented);
        // One step is 24, as the two indents below show by reaching 48. Taking 24 from 10 would
        // give -14, so the result has to be held at 0.
        editor.apply(Kind::outdent);
        QCOMPARE(RichTextFormatter::headIndent(editor.document.begin().blockFormat()), 0.0);
        QCOMPARE(RichTextFormatter::firstLineHeadIndent(editor.document.begin().blockFormat()), 0.0);
        editor.apply(Kind::indent);
        editor.apply(Kind::indent);
        QCOMPARE(RichTextFormatter::firstLineHeadIndent(editor.document.begin().blockFormat()), 48.0);
    }

    // With no selection the command sets what the next text takes: each
    // press turns underline the other way.
    void underlineOnAnEmptySelectionToggles()
    {
        Editor editor(QStringLiteral("x"));
        editor.select(1, 1);
        for (const QString &letter : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
            editor.apply(Kind::underline);
            editor.type(letter);
        }
        // The text is now "xabc". The first press turns underline on for "a", the second off for
        // "b", the third on again for "c".
        QTRY_VERIFY(editor.formatAt(1).fontUnderline());
        QVERIFY(!editor.formatAt(2).fontUnderline());
        QVERIFY(editor.formatAt(3).fontUnderline());
    }

    void movingTheCaretDropsTheTypingFormat()
    {
        Editor editor(QStringLiteral("abc"));
        editor.select(3, 3);
        editor.apply(Kind::bold);
        editor.select(1, 1);
        editor.type(QStringLiteral("z"));
        // The text is "azbc" and must not be bold at 1. A retrying check would pass at once here,
        // so the loop is turned first to let a late format show itself.
        QCoreApplication::processEvents();
        QVERIFY(editor.formatAt(1).fontWeight() != QFont::Bold);
    }

    // A partly bold selection comes out inverted run by run.
    void boldTogglesEachRun()
    {
        Editor editor(QStringLiteral("plain bold"));
        editor.select(6, 10);
        editor.apply(Kind::bold);
        editor.selectAll();
        editor.apply(Kind::bold);
        // Only "bold" was bold before the second press. Position 0 lies in "plain", which becomes
        // bold; position 7 lies in "bold", which goes back to normal.
        QCOMPARE(editor.formatAt(0).fontWeight(), int(QFont::Bold));
        QCOMPARE(editor.formatAt(7).fontWeight(), int(QFont::Normal));
    }

    void clearFormattingKeepsTheFontOnly()
    {
        Editor editor(QStringLiteral("styled"));
        editor.selectAll();
        editor.apply(Kind::bold);
        editor.apply(RichTextCommand::textColor(Qt::red));
        editor.apply(Kind::underline);
        editor.apply(RichTextCommand::highlight(Qt::yellow));
        // Makes sure the underline was really there, so that its absence later proves something.
        QVERIFY(editor.formatAt(2).fontUnderline());

        editor.apply(Kind::clearFormatting);
        const QTextCharFormat format = editor.formatAt(2);
        // Weight belongs to the font and stays. The text colour goes back to the system colour,
        // and underline and highlight are dropped.
        QCOMPARE(format.fontWeight(), int(QFont::Bold));
        QCOMPARE(format.foreground().color(), RichTextFormatter::systemTextColor());
        QVERIFY(!format.fontUnderline());
        QVERIFY(!format.hasProperty(QTextFormat::BackgroundBrush));
    }

    void inlineCodeIsNoToggle()
    {
        Editor editor(QStringLiteral("code"));
        editor.selectAll();
        editor.apply(Kind::inlineCode);
        const QTextCharFormat once = editor.formatAt(1);
        editor.apply(Kind::inlineCode);
        // The whole format is compared, so a second press may neither undo the code style nor add
        // anything to it.
        QCOMPARE(editor.formatAt(1), once);
        QVERIFY(once.fontFixedPitch());
        QCOMPARE(once.background().color(), RichTextFormatter::quaternaryLabelColor());
    }

    // Rewriting lines as lists drops their formatting, but an inline image
    // keeps its format: losing it would orphan its attachment.
    void anInlineImageSurvivesTheLineRewrites_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("bullets") << int(Kind::bulletList) << QStringLiteral("\u2022 ");
        QTest::newRow("numbers") << int(Kind::numberedList) << QStringLiteral("1. ");
        QTest::newRow("quote") << int(Kind::blockQuote) << QStringLiteral("> ");
    }

    void anInlineImageSurvivesTheLineRewrites()
    {
        QFETCH(int, kind);
        QFETCH(QString, prefix);
        Editor editor(QStringLiteral("see  here"));
        // The image goes between the two spaces, so it sits at 4, and at 4 plus the prefix length
        // once the line is rewritten: 6 for a bullet, 7 for a number.
        const QString name = editor.insertImage(4);
        editor.selectAll();
        editor.apply(RichTextCommand::textColor(Qt::red));
        editor.apply(RichTextCommand::make(Kind(kind)));
        QCOMPARE(editor.document.toPlainText(), prefix + QStringLiteral("see \uFFFC here"));
        QCOMPARE(editor.imageCount(), 1);
        const QTextCharFormat image = editor.formatAt(int(prefix.size()) + 4);
        QVERIFY(image.isImageFormat());
        QCOMPARE(image.toImageFormat().name(), name);
        // The red set before the rewrite is gone from the text, while the image on the same line
        // kept its format.
        QCOMPARE(editor.formatAt(int(prefix.size()) + 1).foreground().color(), RichTextFormatter::systemTextColor());
    }

    // Clear Formatting removes images on purpose (they are formatting of the
    // object character).
    void clearFormattingRemovesImages()
    {
        Editor editor(QStringLiteral("ab"));
        editor.insertImage(1);
        editor.selectAll();
        editor.apply(Kind::clearFormatting);
        QCOMPARE(editor.document.toPlainText(), QStringLiteral("ab"));
    }

    void horizontalRuleGoesInAtTheCaret()
    {
        Editor editor(QStringLiteral("ab"));
        editor.select(1, 1);
        editor.apply(Kind::horizontalRule);
        // The rule is a line of text of its own: 12 box-drawing characters with a break on each
        // side, which splits the paragraph at the caret.
        QCOMPARE(editor.document.toPlainText(), QStringLiteral("a\n") + QString(12, QChar(0x2500)) + QStringLiteral("\nb"));
    }

    void alignmentCopiesTheFirstParagraphsStyle()
    {
        Editor editor(QStringLiteral("one\ntwo"));
        // Only the first paragraph is indented. Centring both then gives the second one the indent
        // of 24 as well, so the command carries over more than the alignment.
        editor.select(0, 0);
        editor.apply(Kind::indent);
        editor.selectAll();
        editor.apply(Kind::alignCenter);
        for (QTextBlock block = editor.document.begin(); block.isValid(); block = block.next()) {
            QCOMPARE(block.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
            QCOMPARE(RichTextFormatter::headIndent(block.blockFormat()), 24.0);
        }
    }

    // One command is one step of the document's undo stack, the same stack
    // the text area's own Ctrl+Z uses.
    void undoAndRedoWalkOneStackPerCommand()
    {
        Editor editor(QStringLiteral("one\ntwo"));
        editor.selectAll();
        editor.apply(Kind::bulletList);
        editor.apply(Kind::bold);
        editor.apply(Kind::undo);
        QCOMPARE(editor.lines(), (QStringList{"\u2022 one", "\u2022 two"}));
        // Position 3 is the "n" of "one". The first undo takes back the bold alone; the bullets on
        // both lines then go together in the second.
        QVERIFY(editor.formatAt(3).fontWeight() != QFont::Bold);
        editor.apply(Kind::undo);
        QCOMPARE(editor.lines(), (QStringList{"one", "two"}));
        editor.apply(Kind::redo);
        QCOMPARE(editor.lines(), (QStringList{"\u2022 one", "\u2022 two"}));
    }

    // The host's pending command is applied once on the next turn of the
    // loop and then emptied; the change is reported once, as plain text.
    void aPendingCommandIsAppliedOnceAndCleared()
    {
        Editor editor(QStringLiteral("word"));
        editor.selectAll();
        QSignalSpy edited(&editor.model, &RichTextEditorModel::textEdited);
        const int revision = editor.model.revision();
        // This image command has no URL and leaves the text at "word". It still counts as one
        // edit: one signal, and a revision one higher.
        editor.model.setPendingCommand(QVariant::fromValue(RichTextCommand::make(Kind::insertImage)));
        QVERIFY(editor.model.pendingCommand().isValid());
        QTRY_VERIFY(!editor.model.pendingCommand().isValid());
        QCOMPARE(edited.size(), 1);
        QCOMPARE(edited.first().first().toString(), QStringLiteral("word"));
        QCOMPARE(editor.model.revision(), revision + 1);

        // A command sent by name needs a turn of the loop too, hence the wait before the format is
        // read.
        editor.model.sendCommand(QStringLiteral("bold"));
        QTRY_VERIFY(!editor.model.pendingCommand().isValid());
        QCOMPARE(editor.formatAt(0).fontWeight(), int(QFont::Bold));
    }

    void changingTheComposeFontRefontsAWholeBodyOnly()
    {
        Editor empty;
        QSignalSpy emptyEdits(&empty.model, &RichTextEditorModel::textEdited);
        // An empty body has nothing to restyle, so no edit may be reported.
        empty.model.applyFontToWholeBody();
        QCOMPARE(emptyEdits.size(), 0);

        Editor editor(QStringLiteral("red words"));
        editor.selectAll();
        editor.apply(RichTextCommand::textColor(Qt::red));
        editor.model.setFontSize(20);
        // The new size reaches existing text through this call. It replaces the character format
        // and not just the font, so the red is lost too.
        editor.model.applyFontToWholeBody();
        QCOMPARE(editor.formatAt(4).fontPointSize(), 20.0);
        QCOMPARE(editor.formatAt(4).foreground().color(), RichTextFormatter::systemTextColor());
    }
};

// The moc include has to follow the class bodies: classes with Q_OBJECT in a .cpp file get their
// meta-object code from it, and without it the program doesn't link.
ORVANE_TEST_CLASS(RichTextCommandTests)
ORVANE_TEST_CLASS(RichTextEditorTests)
#include "RichTextFormattingTests.moc"

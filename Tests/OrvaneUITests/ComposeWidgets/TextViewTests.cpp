/*
 * Checks what goes into the compose editor by paste and drop, what comes out of it as HTML, and
 * how misspelled words are marked. The paste tests build PNGs of an exact byte size, offer them to
 * a RichTextEditorModel on a clipboard, and follow the image into the document, the reported
 * attachment and MailHtmlExporter's image list. The export and spelling tests mostly work on a
 * bare QTextDocument. Shared user defaults are reset before each paste or drop test, because a
 * stored setting decides whether images go inline.
 */
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneUI/ComposeWidgets/MailHtmlExporter.h"
#include "OrvaneUI/ComposeWidgets/RichTextEditorModel.h"
#include "OrvaneUI/ComposeWidgets/SpellHighlighter.h"

#include <QBuffer>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QtEndian>

#include <zlib.h>

using namespace orvane::ui;

namespace {

// A valid PNG of exactly `size` bytes: a small image with a private
// ancillary chunk of padding before IEND (readers skip such chunks).
QByteArray pngOfSize(qsizetype size)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // A chunk costs 12 bytes beyond its data: 4 each for length, type and checksum. If the plain
    // image took 100 bytes and 2,000 were wanted, the padding would be 1,888.
    const qsizetype padding = size - png.size() - 12;
    // A size too small for the image plus an empty chunk can't be built.
    Q_ASSERT(padding >= 0);
    QByteArray chunk(4, '\0');
    // PNG stores numbers in big-endian order, and this length counts the data only, not the type
    // or the checksum.
    qToBigEndian(quint32(padding), chunk.data());
    // The case of the type's letters has a meaning: a small first letter marks a chunk readers may
    // skip, a small second one a private chunk.
    QByteArray typed = QByteArray("orVn") + QByteArray(padding, 'x');
    chunk += typed;
    QByteArray crc(4, '\0');
    // The checksum covers type and data but not the length, which is why those two are put
    // together first.
    qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size()))), crc.data());
    chunk += crc;
    png.insert(png.size() - 12, chunk); // IEND is the last 12 bytes
    return png;
}

// Counts fragments, not characters, which is enough here because the tests insert one image at
// most.
int imageCount(const QTextDocument &document)
{
    int count = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            count += it.fragment().charFormat().isImageFormat() ? 1 : 0;
    return count;
}

} // namespace

class TextViewTests : public QObject {
    Q_OBJECT

    orvane::test::TestEnvironment m_environment;

private slots:
    // Runs before each test function and each data row, so a toggle stored by one row can't reach
    // the next.
    void init() { orvane::UserDefaults::resetSharedForTesting(); }

    void pastedImages_data()
    {
        QTest::addColumn<qsizetype>("bytes");
        QTest::addColumn<QVariant>("toggle"); // stored "orvane.feature.inline_paste", or none
        QTest::addColumn<bool>("goesInline");
        // The limit itself still goes inline. No toggle is stored in the first two rows, so the
        // first also shows that the feature is on by default. The toggle rows use a small image,
        // so size can't decide them.
        QTest::newRow("at the limit") << qsizetype(512'000) << QVariant() << true;
        QTest::newRow("one byte over") << qsizetype(512'001) << QVariant() << false;
        QTest::newRow("toggle off") << qsizetype(2'000) << QVariant(false) << false;
        QTest::newRow("toggle on") << qsizetype(2'000) << QVariant(true) << true;
    }

    // A PNG of at most 512,000 bytes goes in inline, as the very bytes pasted;
    // anything else is left to the text area's own paste.
    void pastedImages()
    {
        QFETCH(qsizetype, bytes);
        QFETCH(QVariant, toggle);
        QFETCH(bool, goesInline);
        if (toggle.isValid())
            orvane::UserDefaults::standard().set(QStringLiteral("orvane.feature.inline_paste"), toggle);

        QTextDocument document;
        document.setPlainText(QStringLiteral("ab"));
        RichTextEditorModel model;
        model.setSpellCheckEnabled(false);
        model.setDocument(&document);
        model.setSelection(1, 1);
        QSignalSpy inserted(&model, &RichTextEditorModel::inlineImageInserted);

        const QByteArray png = pngOfSize(bytes);
        // Checks the builder first: a size off by one would make the rows around the limit
        // meaningless.
        QCOMPARE(png.size(), bytes);
        QMimeData clipboard;
        // With text on the clipboard as well, the image must still win when it may go inline.
        clipboard.setText(QStringLiteral("text too"));
        clipboard.setData(QStringLiteral("image/png"), png);

        // The result tells the caller whether the paste was dealt with. On false the document
        // holds no image and nothing is signalled, so the normal paste can follow.
        QCOMPARE(model.pasteInlineImage(&clipboard), goesInline);
        QCOMPARE(imageCount(document), goesInline ? 1 : 0);
        QCOMPARE(inserted.size(), goesInline ? 1 : 0);
        if (!goesInline)
            return;
        QCOMPARE(document.toPlainText(), QStringLiteral("a\uFFFCb"));
        const auto attachment = inserted.first().first().value<ComposeAttachment>();
        QCOMPARE(attachment.data, std::optional(png));
        QVERIFY(attachment.isInline);
        QCOMPARE(attachment.mimeType, QStringLiteral("image/png"));
        const auto images = MailHtmlExporter::inlineImages(document);
        QCOMPARE(images.size(), 1);
        // The content ID is what ties the attachment to the image in the text, so both must carry
        // the same one.
        QCOMPARE(images.first().contentID, *attachment.contentID);
        QCOMPARE(images.first().png, png);
    }

    void aClipboardWithoutAnImageTakesTheNormalPaste()
    {
        QTextDocument document;
        RichTextEditorModel model;
        model.setDocument(&document);
        QMimeData clipboard;
        clipboard.setText(QStringLiteral("just text"));
        QVERIFY(!model.pasteInlineImage(&clipboard));
        // The type alone is not enough: data that can't be read as an image is refused too, and
        // the document stays empty.
        clipboard.setData(QStringLiteral("image/png"), QByteArray("not a png"));
        QVERIFY(!model.pasteInlineImage(&clipboard));
        QVERIFY(document.isEmpty());
    }

    void droppedFilesReachTheHandlerOnceTogether()
    {
        RichTextEditorModel model;
        QSignalSpy dropped(&model, &RichTextEditorModel::filesDropped);
        const QList<QUrl> files{QUrl::fromLocalFile(QStringLiteral("/tmp/a.pdf")),
                                QUrl::fromLocalFile(QStringLiteral("/tmp/b.txt"))};
        // The web address is left out and the two local files arrive in a single signal. A drop
        // with no local file at all is refused and signals nothing.
        QVERIFY(model.takeFileDrop(files + QList<QUrl>{QUrl(QStringLiteral("https://example.com/x"))}));
        QCOMPARE(dropped.size(), 1);
        QCOMPARE(dropped.first().first().value<QList<QUrl>>(), files);

        QVERIFY(!model.takeFileDrop({QUrl(QStringLiteral("https://example.com/x"))}));
        QCOMPARE(dropped.size(), 1);
    }
};

class MailHtmlTests : public QObject {
    Q_OBJECT

private slots:
    void writesPlainCssAndCidImages()
    {
        QTextDocument document;
        QTextCursor cursor(&document);
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        bold.setForeground(QColor(200, 0, 0));
        // The text contains markup characters and a non-ASCII letter: the former must come out
        // escaped, the latter unchanged.
        cursor.insertText(QStringLiteral("Hi <b>& \u00e9"), bold);
        QTextBlockFormat centred;
        centred.setAlignment(Qt::AlignHCenter);
        centred.setLeftMargin(24);
        cursor.insertBlock(centred);
        QTextImageFormat image;
        image.setName(QStringLiteral("cid:pic1@orvane"));
        cursor.insertImage(image);
        QTextCharFormat link;
        link.setAnchor(true);
        link.setAnchorHref(QStringLiteral("https://example.com/?a=1&b=\"2\""));
        cursor.insertText(QStringLiteral("link"), link);

        const QString html = QString::fromUtf8(MailHtmlExporter(QFont(QStringLiteral("Sans"), 14)).html(document));
        QVERIFY(html.startsWith(QStringLiteral("<!DOCTYPE html>")));
        QVERIFY(html.contains(QStringLiteral("<meta charset=\"utf-8\">")));
        // Qt's own HTML export writes private properties with this prefix, which mean nothing to
        // mail readers.
        QVERIFY(!html.contains(QStringLiteral("-qt-")));
        QVERIFY(html.contains(QStringLiteral("Hi &lt;b&gt;&amp; \u00e9")));
        QVERIFY(html.contains(QStringLiteral("font-weight:700")));
        // 200 is c8 in hexadecimal.
        QVERIFY(html.contains(QStringLiteral("color:#c80000")));
        QVERIFY(html.contains(QStringLiteral("text-align:center;padding-left:24pt")));
        QVERIFY(html.contains(QStringLiteral("<img src=\"cid:pic1@orvane\" alt=\"\">")));
        // Quotes must be escaped here, or the first one inside the address would end the
        // attribute.
        QVERIFY(html.contains(QStringLiteral("<a href=\"https://example.com/?a=1&amp;b=&quot;2&quot;\">")));
    }
};

class SpellCheckTests : public QObject {
    Q_OBJECT

private slots:
    void aMisspelledWordGetsTheHighlightersFormat()
    {
        QTextDocument document;
        document.setPlainText(QStringLiteral("This sentense is fine, mostly."));
        SpellHighlighter highlighter(&document, QStringLiteral("en_US"));
        QVERIFY2(highlighter.hasDictionary(), "the en_US hunspell dictionary is not installed");
        // Highlights at once; otherwise a new highlighter waits for the event loop and there would
        // be no marks to read yet.
        highlighter.rehighlight();

        // The marks live in the layout and not in the document's character formats, so they don't
        // become part of the text's own formatting. "This " takes 5 characters and "sentense" has
        // 8 letters.
        const QList<QTextLayout::FormatRange> marks = document.begin().layout()->formats();
        QCOMPARE(marks.size(), 1);
        QCOMPARE(marks.first().start, 5);
        QCOMPARE(marks.first().length, 8);
        QCOMPARE(marks.first().format, SpellHighlighter::misspelledFormat());
    }

    void theModelSwitchesTheHighlighterWithTheSetting()
    {
        QTextDocument document;
        RichTextEditorModel model;
        model.setDocument(&document);
        // Spell checking is on unless switched off, so attaching a document is enough to get a
        // highlighter.
        QVERIFY(model.spellHighlighter());
        model.setSpellCheckEnabled(false);
        QVERIFY(!model.spellHighlighter());
    }
};

ORVANE_TEST_CLASS(TextViewTests)
ORVANE_TEST_CLASS(MailHtmlTests)
ORVANE_TEST_CLASS(SpellCheckTests)
#include "TextViewTests.moc"

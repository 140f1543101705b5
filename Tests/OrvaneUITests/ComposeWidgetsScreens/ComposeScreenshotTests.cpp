#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ViewCapture.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"
#include "OrvaneIntegration/System/RecipientSuggestionProvider.h"
#include "OrvaneUI/ComposeWidgets/RichTextEditorModel.h"
#include "OrvaneUI/ComposeWidgets/TokenFieldModel.h"

#include <QBuffer>
#include <QMimeData>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::ViewCapture;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<RecipientSuggestionProvider> fixedSuggestions()
{
    return std::make_shared<RecipientSuggestionProvider>(
        [](QString, int) -> orvane::Task<QList<RecipientSuggestion>> {
            RecipientSuggestion andy;
            andy.email = QStringLiteral("andy@example.org");
            andy.score = 0.5;
            co_return QList<RecipientSuggestion>{andy};
        },
        [](QString) -> orvane::Task<QList<ContactResult>> {
            ContactResult ann;
            ann.givenName = QStringLiteral("Ann");
            ann.familyName = QStringLiteral("Lee");
            ann.emails = {QStringLiteral("ann.lee@example.com")};
            co_return QList<ContactResult>{ann};
        });
}

const QByteArray composeView = R"(
    import QtQuick
    import Orvane.ComposeWidgets
    Column {
        spacing: 8
        ComposeToolbarState { id: compose }
        FormattingToolbar { objectName: "toolbar"; compose: compose; width: parent.width }
        TokenInputField { objectName: "toField"; label: "To:"; width: 640 }
        RichTextEditor { objectName: "editor"; width: parent.width; height: 260; commandHost: compose }
    }
)";

} // namespace

// The compose widgets together, as a person sees them: the formatting row,
// an address line with two chips and its suggestion list open over the body,
// and formatted text with a misspelling marked.
class ComposeScreenshotTests : public QObject {
    Q_OBJECT

    orvane::test::TestEnvironment m_environment;

private slots:
    void initTestCase() { UserDefaults::resetSharedForTesting(); }

    void toolbarTokensAndFormattedText()
    {
        ViewCapture capture(composeView, QSize(1720, 420));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));

        auto *tokens = capture.item(QStringLiteral("toField"))->property("model").value<TokenFieldModel *>();
        auto clock = std::make_shared<net::ManualContinuousClock>();
        tokens->setClock(clock);
        tokens->setSuggestionProvider(fixedSuggestions());
        tokens->addToken(QStringLiteral("Maria Chen"), QStringLiteral("maria@example.com"));
        tokens->addToken(QString(), QStringLiteral("ops@example.net"));
        tokens->setInputText(QStringLiteral("an"));
        clock->advance(220ms);
        QTRY_VERIFY(tokens->suggestionsShown());

        auto *editor = capture.item(QStringLiteral("editor"))->property("model").value<RichTextEditorModel *>();
        QTextCursor cursor(editor->document());
        cursor.insertText(QStringLiteral("Quarterly update\nThe numbers look good and the team agrees on the recieving date.\nNext steps"));
        editor->setSelection(0, 2);
        editor->apply(RichTextCommand::heading(2));
        editor->setSelection(82, 92);
        editor->apply(RichTextCommand::make(RichTextCommand::Kind::bold));
        editor->apply(RichTextCommand::textColor(QColor(220, 0, 0)));
        QQuickItem *body = capture.item(QStringLiteral("compose.body"));
        QMetaObject::invokeMethod(body, "deselect");

        const QImage frame = capture.grab(QStringLiteral("compose-widgets"));
        QString why;

        const QList<QQuickItem *> controls = capture.items(QStringLiteral("compose.toolbar."));
        QVERIFY(controls.size() >= 25);
        for (QQuickItem *control : controls)
            QVERIFY2(ViewCapture::isShown(control, frame, &why), qPrintable(why));

        // The line measures chips with a hidden one of its own.
        QList<QQuickItem *> chips = capture.items(QStringLiteral("compose.recipientChip"));
        chips.removeIf([](QQuickItem *item) { return !item->isVisible(); });
        QCOMPARE(chips.size(), 4); // two chips and their remove buttons
        for (QQuickItem *chip : chips)
            QVERIFY2(ViewCapture::isShown(chip, frame, &why), qPrintable(why));

        const QList<QQuickItem *> rows = capture.items(QStringLiteral("compose.suggestionRow"));
        QCOMPARE(rows.size(), 2);
        for (QQuickItem *row : rows)
            QVERIFY2(ViewCapture::isShown(row, frame, &why), qPrintable(why));
        // The list lies over the body, not under it.
        QVERIFY(ViewCapture::colourShare(capture.item(QStringLiteral("compose.suggestionList")), frame, QColor("#fbfbfd"))
                > 0.4);

        // The red words are drawn red in the body, and the misspelling is
        // tinted.
        QVERIFY2(ViewCapture::isShown(body, frame, &why), qPrintable(why));
        QVERIFY(ViewCapture::colourShare(body, frame, QColor(220, 0, 0), 40) > 0.0003);
        QVERIFY(ViewCapture::colourShare(body, frame, QColor(249, 221, 220), 6) > 0.001);
    }

    // A pasted image is drawn in the body where it went in, not left as an
    // empty gap, and the mail still refers to it by its Content-ID.
    void pastedImageIsDrawn()
    {
        ViewCapture capture(composeView, QSize(900, 420));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        auto *editor = capture.item(QStringLiteral("editor"))->property("model").value<RichTextEditorModel *>();
        QTextCursor cursor(editor->document());
        cursor.insertText(QStringLiteral("See this: "));
        editor->setSelection(10, 10);
        // A one-colour picture as paint programs save it: a PNG of a palette
        // of one colour.
        QImage picture(60, 40, QImage::Format_Mono);
        picture.setColorTable({QColor(0, 160, 0).rgb(), QColor(0, 160, 0).rgb()});
        picture.fill(0);
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
        QMimeData clipboard;
        clipboard.setData(QStringLiteral("image/png"), png);
        QSignalSpy inserted(editor, &RichTextEditorModel::inlineImageInserted);
        QVERIFY(editor->pasteInlineImage(&clipboard));
        QCOMPARE(inserted.count(), 1);

        QQuickItem *body = capture.item(QStringLiteral("compose.body"));
        QMetaObject::invokeMethod(body, "deselect");
        const QImage frame = capture.grab(QStringLiteral("compose-pasted-image"));
        // 2,400 green pixels of the body's 900 x 260 or so.
        QVERIFY2(ViewCapture::colourShare(body, frame, QColor(0, 160, 0), 8) > 0.008,
                 qPrintable(QString::number(ViewCapture::colourShare(body, frame, QColor(0, 160, 0), 8))));
        QVERIFY(QString::fromUtf8(editor->mailHtml()).contains(QStringLiteral("src=\"cid:")));
    }

    // The toolbar's size box shows a size being typed in, its text in the
    // theme's colour, and shows the size taken once Return is pressed.
    void aSizeIsTypedIntoTheToolbar()
    {
        ViewCapture capture(composeView, QSize(900, 420));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        QQuickItem *box = capture.item(QStringLiteral("compose.toolbar.fontSize"));
        auto *input = box->property("contentItem").value<QQuickItem *>();
        QTest::mouseClick(&capture.window(), Qt::LeftButton, {},
                          input->mapToScene(QPointF(input->width() / 2, input->height() / 2)).toPoint());
        QTRY_VERIFY(input->hasActiveFocus());
        QMetaObject::invokeMethod(input, "selectAll");
        for (const char digit : {'1', '8'})
            QTest::keyClick(&capture.window(), digit);
        QCOMPARE(input->property("text").toString(), QStringLiteral("18"));
        QImage frame = capture.grab(QStringLiteral("compose-font-size-typing"));
        QString why;
        QVERIFY2(ViewCapture::drawsIn(input, frame, QColor(QStringLiteral("#1d1d1f")), 0.02, &why), qPrintable(why));

        QTest::keyClick(&capture.window(), Qt::Key_Return);
        QTRY_COMPARE(box->property("displayText").toString(), QStringLiteral("18 pt"));
        frame = capture.grab(QStringLiteral("compose-font-size-typed"));
        QVERIFY2(ViewCapture::isShown(box, frame, &why), qPrintable(why));
    }
};

ORVANE_TEST_CLASS(ComposeScreenshotTests)
#include "ComposeScreenshotTests.moc"

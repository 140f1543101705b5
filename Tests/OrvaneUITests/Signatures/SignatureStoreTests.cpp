/*
 * Checks that signatures survive the way from a SignatureState through the settings store and
 * back, and that the compose side, the eraser and the tab's view model behave to match. The
 * storing tests save under one account id, then read the raw keys or load a fresh state, so the
 * key names and texts asserted here act as a contract between the writer and its readers. They
 * share the standard defaults and the same id, so each relies on the environment made before it
 * and dropped after it to leave no keys behind. The tab test takes the same path through the view
 * model, where file loading must be awaited before its results are read.
 */
#include "AwaitTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserDefaultsBackup.h"
#include "OrvaneDomain/App/AccountRoster.h"
#include "OrvaneUI/Compose/OutgoingAssembly.h"
#include "OrvaneUI/Signatures/SignatureImageHelper.h"
#include "OrvaneUI/Signatures/SignaturesViewModel.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTest>
#include <QTextCursor>

using namespace orvane;
using namespace orvane::ui;
using namespace Qt::StringLiterals;

namespace {

// Per-account settings keys below are a fixed prefix followed by this id, such as
// signature.mode.ACCT-1, so a test can look past the store at the raw value.
const QString id = u"ACCT-1"_s;
// The smallest complete GIF: 1x1, two colours.
const QByteArray tinyGIF = QByteArray::fromHex("47494638396101000100800000ffffff0000002c00000000010001000002024401003b");

QByteArray png(int size = 4)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

QString storedText(const QString &key)
{
    // A missing key yields a marker text, so a comparison with QString() passes only when the key
    // exists and holds empty text.
    return defaults().stringValue(key).value_or(u"<absent>"_s);
}

} // namespace

// QtTest calls init before and cleanup after each test function and each data row. A slot ending
// in _data supplies rows for the slot of the same name without it; QFETCH must use the column's
// exact name and type.
class SignatureStoreTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;

private Q_SLOTS:
    void init() { m_env = std::make_unique<test::TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    // An image signature: the mode, the fallback text, the element the
    // compose window puts into the message, and the settings backup.
    void savesAnImageSignatureAsTheComposeWindowReadsIt()
    {
        const QByteArray image = png();
        SignatureState state;
        state.mode = SignatureEditorMode::image;
        state.signatureImageData = image;
        SignatureStore::saveSignature(state, id, defaults());

        QCOMPARE(storedText(u"signature.mode."_s + id), u"image"_s);
        QCOMPARE(storedText(u"signature."_s + id), u"[Signature image — view in an HTML-capable email client]"_s);
        // The text has 56 characters, but its dash takes three bytes in UTF-8, so the byte count
        // is 58; a plain hyphen in its place would give 56.
        QCOMPARE(SignatureImageHelper::plainTextFallback().toUtf8().size(), 58);
        const QString html = storedText(u"signature.html."_s + id);
        QVERIFY(html.startsWith(u"<img src=\"data:image/png;base64,"_s));
        QVERIFY(html.endsWith(u"style=\"max-width:400px;max-height:150px;\" alt=\"Signature\" />"_s));
        QCOMPARE(SignatureImageHelper::loadImageData(id), std::optional(image));

        OutgoingInput input;
        input.selectedAccountID = id;
        input.accounts = {Account{.id = id, .email = u"a@example.com"_s}};
        input.selectedSignatureID = id;
        const SignatureParts parts = OutgoingAssembly::resolveSignature(input, defaults());
        QCOMPARE(parts.html, std::optional(html));
        QCOMPARE(parts.plain, u"\n\n"_s + SignatureImageHelper::plainTextFallback());

        // The backup, read by Python's plistlib, holds the new keys.
        const std::optional<QString> backup = UserDefaultsBackup::defaultBackupPath();
        QVERIFY(backup && QFile::exists(*backup));
        QProcess python;
        // With -c, sys.argv[0] is taken by Python itself, so the backup path is argv[1] and the
        // account id argv[2]. Passing them as arguments keeps quotes or spaces in the path out of
        // the script text.
        python.start(u"python3"_s, {u"-c"_s, u"import plistlib, sys\n"
                                              "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                                              "print(d['signature.mode.' + sys.argv[2]])"_s,
                                    *backup, id});
        QVERIFY(python.waitForFinished(30000));
        QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()).trimmed(), u"image"_s);
    }

    // Only a stored Boolean false keeps images out: then saving stores no
    // bytes, but still both texts.
    void theImageSwitch_data()
    {
        QTest::addColumn<QVariant>("switchValue");
        QTest::addColumn<bool>("bytesStored");
        QTest::newRow("absent") << QVariant() << true;
        QTest::newRow("Boolean false") << QVariant(false) << false;
        // QVariant::toBool would turn both this text and the number 0 into false, so these two
        // rows pin that the switch is judged by its stored type, not by conversion.
        QTest::newRow("text false") << QVariant(u"false"_s) << true;
        QTest::newRow("number 0") << QVariant(0) << true;
    }
    void theImageSwitch()
    {
        QFETCH(QVariant, switchValue);
        QFETCH(bool, bytesStored);
        if (switchValue.isValid())
            defaults().set(u"orvane.feature.signature_images"_s, switchValue);
        SignatureState state;
        state.mode = SignatureEditorMode::image;
        state.signatureImageData = png();
        SignatureStore::saveSignature(state, id, defaults());
        QCOMPARE(defaults().hasStoredValue(u"signature.image."_s + id), bytesStored);
        QCOMPARE(SignatureImageHelper::loadImageData(id).has_value(), bytesStored);
        QVERIFY(storedText(u"signature.html."_s + id).startsWith(u"<img "_s));
        QCOMPARE(storedText(u"signature."_s + id), SignatureImageHelper::plainTextFallback());
    }

    void savesAndLoadsEachForm()
    {
        QTextDocument rich;
        SignatureState state;
        state.richText = &rich;

        // An empty drawing is "[]"; a tap's one-point stroke is kept.
        state.mode = SignatureEditorMode::drawing;
        SignatureStore::saveSignature(state, id, defaults());
        QCOMPARE(storedText(u"signature.drawing."_s + id), u"[]"_s);
        state.strokes = {{QPointF(1.5, 2)}, {QPointF(0, 0), QPointF(10, 20.25)}};
        SignatureStore::saveSignature(state, id, defaults());
        QCOMPARE(SignatureStore::loadDrawing(id, defaults()), state.strokes);
        // One point without its y makes the whole drawing load as empty, rather than as a stroke
        // with a made-up coordinate.
        defaults().set(u"signature.drawing."_s + id, u"[[{\"x\":1}]]"_s);
        QVERIFY(SignatureStore::loadDrawing(id, defaults()).isEmpty());

        // Rich text goes out as the exporter's HTML and reads back the same.
        state.mode = SignatureEditorMode::rich;
        QTextCursor cursor(&rich);
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        cursor.insertText(u"Ann "_s);
        cursor.insertText(u"Example"_s, bold);
        SignatureStore::saveSignature(state, id, defaults());
        QCOMPARE(storedText(u"signature."_s + id), u"Ann Example"_s);
        QVERIFY(storedText(u"signature.html."_s + id).contains(u"Example"_s));
        SignatureState loaded;
        QTextDocument loadedRich;
        loaded.richText = &loadedRich;
        SignatureStore::loadSignature(loaded, id, defaults());
        QVERIFY(loaded.mode == SignatureEditorMode::rich);
        QCOMPARE(loadedRich.toPlainText(), u"Ann Example"_s);
        QTextCursor boldPart(&loadedRich);
        // A cursor reports the format of the character before it. "Ann " fills indexes 0 to 3, so
        // position 6 asks about the x of Example, inside the bold run; position 4 would report the
        // plain space.
        boldPart.setPosition(6);
        QCOMPARE(boldPart.charFormat().fontWeight(), int(QFont::Bold));
        QVERIFY(loaded.strokes.isEmpty());

        // Plain removes the HTML; an empty rich text empties it.
        state.mode = SignatureEditorMode::plain;
        state.plainText = u"-- Ann"_s;
        SignatureStore::saveSignature(state, id, defaults());
        // The key itself must be gone here. The empty rich text further down differs: it leaves
        // the key in place with empty text.
        QVERIFY(!defaults().hasStoredValue(u"signature.html."_s + id));
        state.mode = SignatureEditorMode::rich;
        rich.clear();
        SignatureStore::saveSignature(state, id, defaults());
        QCOMPARE(storedText(u"signature.html."_s + id), QString());
        QCOMPARE(storedText(u"signature."_s + id), QString());
    }

    void loadsWithItsFallbacks()
    {
        defaults().set(u"account.signature."_s + id, u"From the account"_s);
        defaults().set(u"orvane.pref.signature."_s + id, u"From the preferences"_s);
        // Mode names are case-sensitive: Rich is not recognised, so the load below ends in plain
        // mode.
        defaults().set(u"signature.mode."_s + id, u"Rich"_s);
        SignatureState state;
        QTextDocument rich;
        state.richText = &rich;
        // With no signature key stored, the account's text wins over the preferences' text. It
        // fills both the plain text and the rich document, so either editor starts from the same
        // words.
        SignatureStore::loadSignature(state, id, defaults());
        QVERIFY(state.mode == SignatureEditorMode::plain);
        QCOMPARE(state.plainText, u"From the account"_s);
        QCOMPARE(rich.toPlainText(), u"From the account"_s);

        // Clearing keeps the fallbacks, which the next load shows.
        state.plainText = u"mine"_s;
        SignatureStore::saveSignature(state, id, defaults());
        SignatureStore::clearSignature(state, id, defaults());
        for (const char *prefix : {"signature.", "signature.html.", "signature.mode.", "signature.drawing.",
                                   "signature.image."})
            QVERIFY(!defaults().hasStoredValue(QString::fromLatin1(prefix) + id));
        defaults().remove(u"account.signature."_s + id);
        SignatureStore::loadSignature(state, id, defaults());
        QCOMPARE(state.plainText, u"From the preferences"_s);
    }

    void validatesAndSniffsImages_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("error");
        QByteArray exact = png(64);
        // Zeros after the end of the PNG don't stop it from decoding, so a picture of n bytes
        // padded with maxImageBytes - n zeros is valid and sits exactly on the limit.
        exact.append(QByteArray(SignatureImageHelper::maxImageBytes - exact.size(), '\0'));
        QTest::newRow("exactly 200 KB") << exact << u"image/png"_s << QString();
        // The message still says 200 KB because the size is shown in whole kilobytes: 204801 /
        // 1024 is only just above 200.
        QTest::newRow("one byte more") << exact + QByteArray(1, '\0') << u"image/png"_s
                                       << u"Image is too large (200 KB). Maximum is 200 KB."_s;
        QTest::newRow("empty") << QByteArray() << u"image/png"_s << u"File is not a valid image."_s;
        QTest::newRow("GIF, three bytes") << QByteArray("GIF") << u"image/png"_s << u"File is not a valid image."_s;
        // The explicit lengths keep zero bytes in the data, where a bare literal would end at the
        // first one. Two bytes are too few to pass as a JPEG, so the type falls back to image/png;
        // four are enough for the type, though the content still fails validation.
        QTest::newRow("FF D8") << QByteArray("\xFF\xD8", 2) << u"image/png"_s << u"File is not a valid image."_s;
        QTest::newRow("FF D8 and two bytes") << QByteArray("\xFF\xD8\x00\x01", 4) << u"image/jpeg"_s
                                             << u"File is not a valid image."_s;
        QTest::newRow("a 35-byte GIF") << tinyGIF << u"image/gif"_s << QString();
        QTest::newRow("WebP") << QByteArray("RIFF\x10\x00\x00\x00WEBPVP8 ", 16) << u"image/png"_s
                              << u"File is not a valid image."_s;
    }
    void validatesAndSniffsImages()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, mimeType);
        QFETCH(QString, error);
        QCOMPARE(SignatureImageHelper::mimeType(bytes), mimeType);
        const SignatureImageHelper::ValidationResult result = SignatureImageHelper::validate(bytes);
        QCOMPARE(result.isValid, error.isEmpty());
        QCOMPARE(result.error.value_or(QString()), error);
    }

    void theEraserRemovesWholeStrokesWithinReach_data()
    {
        QTest::addColumn<double>("distance");
        QTest::addColumn<int>("left");
        // The reach is strictly less than 14: at 13.9 the long stroke goes and the single point
        // stays, leaving 1, while at 14.0 nothing goes, leaving 2.
        QTest::newRow("13.9 points") << 13.9 << 1;
        QTest::newRow("14 points") << 14.0 << 2;
    }
    void theEraserRemovesWholeStrokesWithinReach()
    {
        QFETCH(double, distance);
        QFETCH(int, left);
        SignatureDrawingModel drawing;
        // Calls without endStroke between them grow one stroke, here with points at x 0, 50 and
        // 100. Closing it makes the point at (0, 200) begin a second stroke.
        for (double x : {0.0, 50.0, 100.0})
            drawing.dragTo(x, 0);
        drawing.endStroke();
        drawing.dragTo(0, 200);
        drawing.endStroke();
        QCOMPARE(drawing.strokeCount(), 2);
        QCOMPARE(drawing.strokes().last().size(), 1);
        // From (50, 13.9) the first stroke's middle point is 13.9 away, its ends about 52 and the
        // lone point about 193. Only the middle point can be hit, yet the whole stroke must go.
        drawing.setTool(u"eraser"_s);
        // Near an interior point of the first stroke.
        drawing.dragTo(50, distance);
        drawing.endStroke();
        QCOMPARE(drawing.strokeCount(), left);
    }

    // The tab: the first account on appearance, an image chosen from a file
    // (a refused one keeps the earlier image), and Save through the store.
    void theTabEditsTheFirstAccount()
    {
        AccountRoster roster;
        roster.setAccounts({Account{.id = id, .email = u"ann@example.com"_s, .displayName = u""_s},
                            Account{.id = u"B"_s, .email = u"b@example.com"_s, .displayName = u"B"_s}});
        SignaturesViewModel tab;
        tab.useServices({.accounts = &roster});
        tab.appeared();
        QCOMPARE(tab.selectedAccountID(), id);
        // An empty display name leaves its place in the label empty, so the text begins with the
        // space before the bracket.
        QCOMPARE(tab.accounts().first().toMap().value(u"label"_s).toString(), u" <ann@example.com>"_s);

        const QString gifPath = m_env->root() + u"/tiny.gif"_s;
        const QString bigPath = m_env->root() + u"/big.png"_s;
        // The large file is 204801 letters and no image at all, so the error expected below also
        // shows that the size complaint wins over the one about an invalid image. Each QFile is
        // flushed and closed at the end of its pass, before the tab reads it.
        for (const auto &[path, bytes] : {std::pair(gifPath, tinyGIF), std::pair(bigPath, QByteArray(204801, 'x'))}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        test::awaitTask(tab.loadImageFile(gifPath));
        QVERIFY(tab.hasImage());
        QVERIFY(tab.imagePreview().startsWith(u"data:image/gif;base64,"_s));
        test::awaitTask(tab.loadImageFile(bigPath));
        QCOMPARE(tab.imageValidationError(), u"Image is too large (200 KB). Maximum is 200 KB."_s);
        QVERIFY(tab.hasImage());
        // A file that can't be read leaves the earlier message standing.
        test::awaitTask(tab.loadImageFile(m_env->root() + u"/missing.png"_s));
        QCOMPARE(tab.imageValidationError(), u"Image is too large (200 KB). Maximum is 200 KB."_s);

        // Getting the small GIF back after the save shows that neither the refused nor the missing
        // file replaced the bytes the tab holds.
        tab.setModeIndex(int(SignatureEditorMode::image));
        tab.saveSignature();
        QCOMPARE(SignatureImageHelper::loadImageData(id), std::optional(tinyGIF));

        // Another account loads its own signature over the edits.
        tab.setPlainText(u"unsaved"_s);
        // Nothing was stored for B, so it comes up plain, empty and without an image, and the
        // unsaved text is dropped rather than carried over.
        tab.setSelectedAccountID(u"B"_s);
        QCOMPARE(tab.modeIndex(), int(SignatureEditorMode::plain));
        QCOMPARE(tab.plainText(), QString());
        QVERIFY(!tab.hasImage());
    }
};

// A Q_OBJECT class declared in a .cpp needs its generated meta-object code included after it;
// without that the test slots can't be linked or found.
ORVANE_TEST_CLASS(SignatureStoreTests)
#include "SignatureStoreTests.moc"

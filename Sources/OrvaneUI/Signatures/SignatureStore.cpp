/*
 * Moves an account's signature between the editor state and the settings, where mode, text, HTML,
 * drawing and image each have their own key. Saving writes the entries that belong to the current
 * mode, while loading fills the state from all of them whatever the mode. Saving and clearing both
 * finish with a backup of the settings. Drawings are kept as JSON text, and image bytes go through
 * SignatureImageHelper.
 */
#include "OrvaneUI/Signatures/SignatureStore.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserDefaultsBackup.h"
#include "OrvaneUI/ComposeWidgets/MailHtmlExporter.h"
#include "OrvaneUI/Signatures/SignatureImageHelper.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QTextDocument>

namespace orvane::ui {

using namespace Qt::StringLiterals;

namespace {

QString modeKey(const QString &id) { return u"signature.mode."_s + id; }
QString textKey(const QString &id) { return u"signature."_s + id; }
QString htmlKey(const QString &id) { return u"signature.html."_s + id; }
QString drawingKey(const QString &id) { return u"signature.drawing."_s + id; }

void backup(const UserDefaults &defaults)
{
    UserDefaultsBackup::backupNow(defaults, UserDefaultsBackup::defaultBackupPath());
}

} // namespace

QString toString(SignatureEditorMode mode)
{
    switch (mode) {
    case SignatureEditorMode::plain:
        return u"plain"_s;
    case SignatureEditorMode::rich:
        return u"rich"_s;
    case SignatureEditorMode::drawing:
        return u"drawing"_s;
    case SignatureEditorMode::image:
        return u"image"_s;
    }
    return u"plain"_s;
}

std::optional<SignatureEditorMode> signatureEditorModeFromString(const QString &text)
{
    // Comparing against toString keeps the two directions in step. A new mode has to be added to
    // this list as well, or its stored name will not be recognised.
    for (SignatureEditorMode mode : {SignatureEditorMode::plain, SignatureEditorMode::rich,
                                     SignatureEditorMode::drawing, SignatureEditorMode::image}) {
        if (toString(mode) == text)
            return mode;
    }
    return std::nullopt;
}

QStringList signatureEditorModeLabels()
{
    // Same order as the modes listed in signatureEditorModeFromString.
    return {u"Plain Text"_s, u"Rich Text"_s, u"Drawing"_s, u"Image"_s};
}

namespace SignatureStore {

void loadSignature(SignatureState &state, const QString &accountID, const UserDefaults &defaults)
{
    // A missing or unknown stored mode falls back to plain.
    state.mode = signatureEditorModeFromString(defaults.stringValue(modeKey(accountID)).value_or(QString()))
                     .value_or(SignatureEditorMode::plain);
    std::optional<QString> text;
    // The first key that holds a string wins. The test is for presence, not content, so an empty
    // text under the first key also ends the search.
    for (const QString &key : {textKey(accountID), u"account.signature."_s + accountID,
                               u"orvane.pref.signature."_s + accountID}) {
        text = defaults.stringValue(key);
        if (text)
            break;
    }
    state.plainText = text.value_or(QString());
    // The rich text document is optional. Stored HTML takes precedence; without it the document
    // gets the plain text, which therefore has to be loaded before this step.
    if (state.richText) {
        if (const std::optional<QString> html = defaults.stringValue(htmlKey(accountID)))
            state.richText->setHtml(*html);
        else
            state.richText->setPlainText(state.plainText);
    }
    state.strokes = loadDrawing(accountID, defaults);
    state.signatureImageData = SignatureImageHelper::loadImageData(accountID, defaults);
}

void saveSignature(const SignatureState &state, const QString &accountID, UserDefaults &defaults)
{
    defaults.set(modeKey(accountID), toString(state.mode));
    switch (state.mode) {
    case SignatureEditorMode::plain:
        defaults.set(textKey(accountID), state.plainText);
        // loadSignature prefers stored HTML for the rich text document, so HTML left from an
        // earlier save would hide the new plain text there.
        defaults.remove(htmlKey(accountID));
        break;
    case SignatureEditorMode::rich:
        // The plain form is stored beside the HTML, so the text key is filled in rich mode too.
        // Without a document both entries become empty strings.
        defaults.set(textKey(accountID), state.richText ? state.richText->toPlainText() : QString());
        defaults.set(htmlKey(accountID), state.richText ? htmlFromRichText(*state.richText) : QString());
        break;
    case SignatureEditorMode::drawing:
        defaults.set(textKey(accountID), state.plainText);
        saveDrawing(state.strokes, accountID, defaults);
        break;
    case SignatureEditorMode::image:
        // With no image in the state, the stored image and HTML entries stay as they are; mode and
        // fallback text are still written.
        if (state.signatureImageData) {
            const QByteArray &image = *state.signatureImageData;
            SignatureImageHelper::saveImageData(image, accountID, defaults);
            defaults.set(htmlKey(accountID),
                         SignatureImageHelper::imageTag(image, SignatureImageHelper::mimeType(image)));
        }
        defaults.set(textKey(accountID), SignatureImageHelper::plainTextFallback());
        break;
    }
    // Comes after the writes so that the backup is taken from the new values.
    backup(defaults);
}

void clearSignature(SignatureState &state, const QString &accountID, UserDefaults &defaults)
{
    state.plainText.clear();
    if (state.richText)
        state.richText->clear();
    state.strokes.clear();
    for (const QString &key : {textKey(accountID), htmlKey(accountID), modeKey(accountID), drawingKey(accountID)})
        defaults.remove(key);
    // The image key is built by the helper, so it is removed there and not in the loop above.
    SignatureImageHelper::removeImageData(accountID, defaults);
    state.signatureImageData.reset();
    state.imageValidationError.reset();
    backup(defaults);
}

QString htmlFromRichText(const QTextDocument &document)
{
    // An empty document yields an empty string, not the exporter's markup for an empty body.
    if (document.isEmpty())
        return {};
    const QByteArray html = MailHtmlExporter(document.defaultFont()).html(document);
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoder call converts only when its result is assigned to a QString, so this must come
    // before hasError is asked. Output that is not valid UTF-8 gives an empty string.
    const QString text = decoder(html);
    return decoder.hasError() ? QString() : text;
}

void saveDrawing(const QList<SignatureStroke> &strokes, const QString &accountID, UserDefaults &defaults)
{
    // One array per stroke, holding one object per point: a single stroke through (1,2) and (3,4)
    // becomes [[{"x":1,"y":2},{"x":3,"y":4}]].
    QJsonArray drawing;
    for (const SignatureStroke &stroke : strokes) {
        QJsonArray points;
        for (const QPointF &point : stroke)
            points.append(QJsonObject{{u"x"_s, point.x()}, {u"y"_s, point.y()}});
        drawing.append(points);
    }
    defaults.set(drawingKey(accountID), QString::fromUtf8(QJsonDocument(drawing).toJson(QJsonDocument::Compact)));
}

QList<SignatureStroke> loadDrawing(const QString &accountID, const UserDefaults &defaults)
{
    const std::optional<QVariant> stored = defaults.object(drawingKey(accountID));
    if (!stored)
        return {};
    // The JSON parser takes UTF-8 bytes, so a value held as bytes is used directly and text is
    // converted first.
    const QByteArray bytes =
        stored->typeId() == QMetaType::QByteArray ? stored->toByteArray() : stored->toString().toUtf8();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    QList<SignatureStroke> strokes;
    for (const QJsonValue &strokeValue : document.array()) {
        // Loading is all or nothing: one malformed stroke or point discards the whole drawing, so
        // a partial signature is never returned.
        if (!strokeValue.isArray())
            return {};
        SignatureStroke stroke;
        for (const QJsonValue &pointValue : strokeValue.toArray()) {
            const QJsonObject point = pointValue.toObject();
            // A value that is not an object turns into an empty one, whose coordinates are
            // undefined, so this test rejects it along with missing or non-numeric coordinates.
            if (!point.value(u"x"_s).isDouble() || !point.value(u"y"_s).isDouble())
                return {};
            stroke.append(QPointF(point.value(u"x"_s).toDouble(), point.value(u"y"_s).toDouble()));
        }
        strokes.append(stroke);
    }
    return strokes;
}

} // namespace SignatureStore

} // namespace orvane::ui

#pragma once

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <optional>

class QTextDocument;

namespace orvane {
class UserDefaults;
}

namespace orvane::ui {

enum class SignatureEditorMode { plain, rich, drawing, image };
QString toString(SignatureEditorMode mode);
// None for anything but the four raw values, spelled exactly.
std::optional<SignatureEditorMode> signatureEditorModeFromString(const QString &text);
QStringList signatureEditorModeLabels();

using SignatureStroke = QList<QPointF>;

// What the Signatures tab edits for one account. The rich text is the
// tab's document, which the store reads and replaces.
struct SignatureState {
    SignatureEditorMode mode = SignatureEditorMode::plain;
    QString plainText;
    QTextDocument *richText = nullptr;
    QList<SignatureStroke> strokes;
    std::optional<QByteArray> signatureImageData;
    std::optional<QString> imageValidationError;
};

// Each account's signature in the user defaults, under keys named after its
// id: "signature.mode.", "signature." (the text), "signature.html.",
// "signature.drawing." (JSON text) and "signature.image." (Base64 text).
// The account settings' "account.signature." and the preferences'
// "orvane.pref.signature." are read as fallbacks for the text and never
// written. Saving and clearing refresh the settings backup.
namespace SignatureStore {

void loadSignature(SignatureState &state, const QString &accountID, const UserDefaults &defaults);
void saveSignature(const SignatureState &state, const QString &accountID, UserDefaults &defaults);
void clearSignature(SignatureState &state, const QString &accountID, UserDefaults &defaults);

// The whole document as the mail HTML exporter writes it; empty for an
// empty document.
QString htmlFromRichText(const QTextDocument &document);

// [[{"x":..,"y":..},..],..]; an empty drawing is "[]".
void saveDrawing(const QList<SignatureStroke> &strokes, const QString &accountID, UserDefaults &defaults);
// Empty when absent or not a drawing.
QList<SignatureStroke> loadDrawing(const QString &accountID, const UserDefaults &defaults);

} // namespace SignatureStore

} // namespace orvane::ui

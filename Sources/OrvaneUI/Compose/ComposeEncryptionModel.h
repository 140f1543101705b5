#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace orvane::ui {

// The compose window's encryption choice ("none", "pgp", "smime") and why
// that choice stopped the last send.
class ComposeEncryptionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A part of ComposeViewModel")

    Q_PROPERTY(QString selectedEncryption READ selectedEncryption WRITE setSelectedEncryption NOTIFY encryptionChanged)
    // Empty when nothing stopped a send.
    Q_PROPERTY(QString encryptionError READ encryptionError WRITE setEncryptionError NOTIFY encryptionChanged)

public:
    ComposeEncryptionModel() = default;

    QString selectedEncryption() const { return m_selectedEncryption; }
    void setSelectedEncryption(const QString &encryption);
    bool isPGPChosen() const { return m_selectedEncryption == QLatin1String("pgp"); }
    bool isSMIMEChosen() const { return m_selectedEncryption == QLatin1String("smime"); }
    QString encryptionError() const { return m_encryptionError; }
    void setEncryptionError(const QString &text);

Q_SIGNALS:
    void encryptionChanged();

private:
    QString m_selectedEncryption = QStringLiteral("none");
    QString m_encryptionError;
};

} // namespace orvane::ui

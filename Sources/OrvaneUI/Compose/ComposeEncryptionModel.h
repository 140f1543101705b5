#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace orvane::ui {

class ComposeViewModel;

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
    explicit ComposeEncryptionModel(ComposeViewModel &compose);

    QString selectedEncryption() const;
    void setSelectedEncryption(const QString &encryption);
    QString encryptionError() const;
    void setEncryptionError(const QString &text);

Q_SIGNALS:
    void encryptionChanged();

private:
    friend class ComposeViewModel;

    ComposeViewModel &m_compose;
    QString m_selectedEncryption = QStringLiteral("none");
    QString m_encryptionError;
};

} // namespace orvane::ui

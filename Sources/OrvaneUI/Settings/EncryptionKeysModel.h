#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/Security/EncryptionTypes.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvane {

// The Encryption section of the Privacy tab: whether gpg is there, the
// OpenPGP keys and S/MIME certificates of the user's keyrings, and the
// import of a key file and the export of one public key, both run as the
// gpg the encryption manager uses, with an argument list and without
// holding up the window. The view's file dialogs choose the files: a
// request signal opens one, and only its confirmation calls in here.
class EncryptionKeysModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool gpgInstalled READ gpgInstalled NOTIFY keysChanged)
    // [{ id, email, fingerprint, shortFingerprint, expired, fileName }]
    Q_PROPERTY(QVariantList keys READ keyRows NOTIFY keysChanged)
    // [{ email, commonName }]
    Q_PROPERTY(QVariantList certificates READ certificateRows NOTIFY keysChanged)
    Q_PROPERTY(bool isLoadingKeys READ isLoadingKeys NOTIFY loadingChanged)
    // The section's error line; empty when there is nothing to report.
    Q_PROPERTY(QString importError READ importErrorText NOTIFY importErrorChanged)

public:
    explicit EncryptionKeysModel(QObject *parent = nullptr);
    ~EncryptionKeysModel() override;

    // The encryption manager whose gpg and keyrings these are; without one
    // there is no gpg and no key.
    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    void useServices(const ViewServices &services) { m_encryption = services.encryption; }

    static const QLoggingCategory &logger();

    bool gpgInstalled() const;
    const QList<PGPKey> &pgpKeys() const { return m_pgpKeys; }
    const QList<SMIMECertificate> &smimeCertificates() const { return m_certificates; }
    QVariantList keyRows() const;
    QVariantList certificateRows() const;
    bool isLoadingKeys() const { return m_loads > 0; }
    const std::optional<QString> &importError() const { return m_importError; }
    QString importErrorText() const { return m_importError.value_or(QString()); }

    // The last 16 digits, or all of a shorter fingerprint.
    static QString shortFingerprint(const QString &fingerprint);
    // The address with "_at_" for each "@", then ".asc".
    static QString proposedFileName(const QString &email);

    // Each replaces both lists when its own listing returns.
    orvane::Task<> loadEncryptionKeys();
    // `gpg --import <file>`; a success reloads the lists and clears the
    // error line, a failure sets it and leaves the lists.
    orvane::Task<> importKey(QString filePath);
    // `gpg --batch --yes --export --armor --output <file> -- <fingerprint>`
    // for the key with that (hexadecimal) fingerprint.
    orvane::Task<> exportPublicKey(QString fingerprint, QString filePath);

    Q_INVOKABLE void reload();
    // The view's entry points: a URL or a path from its dialogs.
    Q_INVOKABLE void importFile(const QUrl &file);
    Q_INVOKABLE void exportFile(const QString &fingerprint, const QUrl &file);
    // Asks the view for its dialogs; nothing runs until one is confirmed.
    Q_INVOKABLE void showImportPanel() { Q_EMIT importPanelRequested(); }
    Q_INVOKABLE void showExportPanel(const QString &fingerprint, const QString &email)
    {
        Q_EMIT exportPanelRequested(fingerprint, proposedFileName(email));
    }

Q_SIGNALS:
    void keysChanged();
    void loadingChanged();
    void importErrorChanged();
    void importPanelRequested();
    void exportPanelRequested(const QString &fingerprint, const QString &fileName);
    // An import or export has ended, whatever its outcome.
    void processFinished();

private:
    void setImportError(std::optional<QString> text);
    QString gpgProgram() const;

    EncryptionManager *m_encryption = nullptr;
    QList<PGPKey> m_pgpKeys;
    QList<SMIMECertificate> m_certificates;
    int m_loads = 0;
    std::optional<QString> m_importError;
};

} // namespace orvane

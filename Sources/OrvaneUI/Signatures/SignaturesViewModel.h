#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneUI/Signatures/SignatureDrawingModel.h"
#include "OrvaneUI/Signatures/SignatureStore.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QTextDocument>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

namespace orvane {
class AccountRoster;
class UserDefaults;
} // namespace orvane

namespace orvane::ui {

// The Signatures tab: one account's signature in its four forms, edited in
// memory and written only by Save and Clear. Edits of every form survive a
// change of the format; a change of account loads that account's signature
// over them. Of the program it uses the accounts only, the roster of the
// view services.
class SignaturesViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // [{ id, label }] in the state's order; label "Name <address>".
    Q_PROPERTY(QVariantList accounts READ accounts NOTIFY accountsChanged)
    Q_PROPERTY(QString selectedAccountID READ selectedAccountID WRITE setSelectedAccountID NOTIFY selectionChanged)
    Q_PROPERTY(int selectedAccountIndex READ selectedAccountIndex NOTIFY selectionChanged)
    Q_PROPERTY(bool hasSelectedAccount READ hasSelectedAccount NOTIFY selectionChanged)
    Q_PROPERTY(QString plainTextHelp READ plainTextHelp NOTIFY selectionChanged)
    Q_PROPERTY(int modeIndex READ modeIndex WRITE setModeIndex NOTIFY stateChanged)
    Q_PROPERTY(QStringList modeLabels READ modeLabels CONSTANT)
    Q_PROPERTY(QString plainText READ plainText WRITE setPlainText NOTIFY stateChanged)
    Q_PROPERTY(orvane::ui::SignatureDrawingModel *drawing READ drawing CONSTANT)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY stateChanged)
    // A data URL of the image when it decodes, else empty.
    Q_PROPERTY(QString imagePreview READ imagePreview NOTIFY stateChanged)
    Q_PROPERTY(QString imageValidationError READ imageValidationError NOTIFY stateChanged)

public:
    explicit SignaturesViewModel(QObject *parent = nullptr);
    ~SignaturesViewModel() override;

    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    void useServices(const ViewServices &services);
    // Tests: another settings domain than the standard one.
    void setDefaults(UserDefaults &defaults) { m_defaults = &defaults; }

    QVariantList accounts() const;
    QString selectedAccountID() const { return m_selectedAccountID.value_or(QString()); }
    void setSelectedAccountID(const QString &id);
    int selectedAccountIndex() const;
    bool hasSelectedAccount() const { return selectedAccountIndex() >= 0; }
    QString plainTextHelp() const;
    int modeIndex() const { return int(m_state.mode); }
    void setModeIndex(int index);
    static QStringList modeLabels() { return signatureEditorModeLabels(); }
    QString plainText() const { return m_state.plainText; }
    void setPlainText(const QString &text);
    SignatureDrawingModel *drawing() { return &m_drawing; }
    bool hasImage() const { return m_state.signatureImageData.has_value(); }
    QString imagePreview() const;
    QString imageValidationError() const { return m_state.imageValidationError.value_or(QString()); }

    const SignatureState &state() const { return m_state; }
    QTextDocument &richText() { return m_richText; }

    // The tab came on screen: the first account when none is chosen, then
    // its signature.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void saveSignature();
    Q_INVOKABLE void clearSignature();
    Q_INVOKABLE void usePlainTextInRichEditor();
    Q_INVOKABLE void removeImage();
    // The file chosen in the image dialog, read off the main thread.
    Q_INVOKABLE void chooseImageFile(const QUrl &file);
    orvane::Task<> loadImageFile(QString path);
    // The rich editor's document: it shows the rich text and edits it.
    Q_INVOKABLE void attachRichEditor(QQuickTextDocument *document);

Q_SIGNALS:
    void accountsChanged();
    void selectionChanged();
    void stateChanged();

private:
    UserDefaults &defaults() const;
    void loadSignature();
    void pushRichTextToEditor();

    QPointer<AccountRoster> m_roster;
    UserDefaults *m_defaults = nullptr;
    std::optional<QString> m_selectedAccountID;
    bool m_appeared = false;
    QTextDocument m_richText;
    QPointer<QTextDocument> m_editorDocument;
    bool m_syncingEditor = false;
    SignatureDrawingModel m_drawing;
    SignatureState m_state;
};

} // namespace orvane::ui

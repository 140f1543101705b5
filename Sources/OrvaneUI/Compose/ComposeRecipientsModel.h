#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneUI/Compose/ComposeListModels.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvane::ui {

class ComposePrefill;
class ComposeViewModel;

// The compose window's address part: the sending account or identity, the
// From address shown (a masked one or the account's), the To, CC and BCC
// lines and whether the CC and BCC lines are shown.
class ComposeRecipientsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A part of ComposeViewModel")

    Q_PROPERTY(QString selectedAccountID READ selectedAccountIDText WRITE setSelectedAccountIDText NOTIFY recipientsChanged)
    Q_PROPERTY(QVariantList accountOptions READ accountOptions NOTIFY recipientsChanged)
    Q_PROPERTY(bool accountPickerEnabled READ accountPickerEnabled NOTIFY recipientsChanged)
    Q_PROPERTY(orvane::ui::SendIdentityListModel *sendIdentities READ sendIdentities CONSTANT)
    Q_PROPERTY(bool showsIdentityPicker READ showsIdentityPicker NOTIFY recipientsChanged)
    Q_PROPERTY(QString selectedIdentityID READ selectedIdentityIDText WRITE setSelectedIdentityIDText NOTIFY recipientsChanged)
    Q_PROPERTY(orvane::ui::RecipientTokenListModel *toTokens READ toTokens CONSTANT)
    Q_PROPERTY(orvane::ui::RecipientTokenListModel *ccTokens READ ccTokens CONSTANT)
    Q_PROPERTY(orvane::ui::RecipientTokenListModel *bccTokens READ bccTokens CONSTANT)
    Q_PROPERTY(bool showCC READ showCC WRITE setShowCC NOTIFY recipientsChanged)
    Q_PROPERTY(bool showBCC READ showBCC WRITE setShowBCC NOTIFY recipientsChanged)
    Q_PROPERTY(QString selectedMaskedFrom READ selectedMaskedFrom WRITE setSelectedMaskedFrom NOTIFY recipientsChanged)
    Q_PROPERTY(QStringList maskedAddresses READ maskedAddresses NOTIFY recipientsChanged)

public:
    explicit ComposeRecipientsModel(ComposeViewModel &compose);

    // --- The sending account and identity.
    const std::optional<QString> &selectedAccountID() const { return m_selectedAccountID; }
    void setSelectedAccountID(std::optional<QString> id);
    QString selectedAccountIDText() const { return m_selectedAccountID.value_or(QString()); }
    void setSelectedAccountIDText(const QString &id);
    // The account the message goes from: the chosen one, else the only one.
    QString sendingAccountID() const;
    // With one account the picker is disabled, so the user could never make
    // the choice Send waits for: the first enabled account is taken.
    void chooseFirstEnabledAccount();
    QVariantList accountOptions() const;
    bool accountPickerEnabled() const;
    SendIdentityListModel *sendIdentities() { return &m_sendIdentities; }
    bool showsIdentityPicker() const;
    const std::optional<QString> &selectedIdentityID() const { return m_selectedIdentityID; }
    void setSelectedIdentityID(std::optional<QString> id);
    QString selectedIdentityIDText() const { return m_selectedIdentityID.value_or(QString()); }
    void setSelectedIdentityIDText(const QString &id);
    orvane::Task<> loadSendIdentities();

    // --- The address lines; each list model is also what the window's
    // field of that line shows and edits.
    RecipientTokenListModel *toTokens() { return &m_to; }
    RecipientTokenListModel *ccTokens() { return &m_cc; }
    RecipientTokenListModel *bccTokens() { return &m_bcc; }
    const RecipientTokenListModel &to() const { return m_to; }
    const RecipientTokenListModel &cc() const { return m_cc; }
    const RecipientTokenListModel &bcc() const { return m_bcc; }
    void setToTokens(const QList<RecipientToken> &tokens) { m_to.setValues(tokens); }
    void setCcTokens(const QList<RecipientToken> &tokens) { m_cc.setValues(tokens); }
    void setBccTokens(const QList<RecipientToken> &tokens) { m_bcc.setValues(tokens); }
    bool hasAnyRecipient() const { return m_to.count() > 0 || m_cc.count() > 0 || m_bcc.count() > 0; }
    // The addresses of one line, and of the three, To first.
    static QStringList addresses(const RecipientTokenListModel &line);
    QStringList allAddresses() const;
    // The names the three lines give their recipients, by address in lower
    // case: "Bob <bob@example.org>" typed, a contact chosen, the sender of a
    // message answered. An address without a name has no entry.
    QHash<QString, QString> recipientNames() const;
    bool showCC() const { return m_showCC; }
    void setShowCC(bool shown);
    bool showBCC() const { return m_showBCC; }
    void setShowBCC(bool shown);

    // --- The From address shown.
    const std::optional<QString> &maskedFrom() const { return m_selectedMaskedFrom; }
    QString selectedMaskedFrom() const { return m_selectedMaskedFrom.value_or(QString()); }
    void setSelectedMaskedFrom(const QString &address);
    // "privacy.maskedAddresses"; empty while "maskedEmailEnabled" is off.
    QStringList maskedAddresses() const;

Q_SIGNALS:
    void recipientsChanged();

private:
    friend class ComposePrefill;

    orvane::Task<> loadIdentitiesFor(QString accountID, quint64 generation);

    ComposeViewModel &m_compose;
    std::optional<QString> m_selectedAccountID;
    RecipientTokenListModel m_to, m_cc, m_bcc;
    SendIdentityListModel m_sendIdentities;
    std::optional<QString> m_selectedIdentityID;
    // A load started later (another account) has the last word.
    quint64 m_identityGeneration = 0;
    std::optional<QString> m_selectedMaskedFrom;
    bool m_showCC = false;
    bool m_showBCC = false;
};

} // namespace orvane::ui

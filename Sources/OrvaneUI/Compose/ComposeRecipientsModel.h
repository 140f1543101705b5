#pragma once

#include "OrvaneUI/Compose/ComposeListModels.h"

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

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

    Q_PROPERTY(QString selectedAccountID READ selectedAccountID WRITE setSelectedAccountID NOTIFY recipientsChanged)
    Q_PROPERTY(QVariantList accountOptions READ accountOptions NOTIFY recipientsChanged)
    Q_PROPERTY(bool accountPickerEnabled READ accountPickerEnabled NOTIFY recipientsChanged)
    Q_PROPERTY(orvane::ui::SendIdentityListModel *sendIdentities READ sendIdentities CONSTANT)
    Q_PROPERTY(bool showsIdentityPicker READ showsIdentityPicker NOTIFY recipientsChanged)
    Q_PROPERTY(QString selectedIdentityID READ selectedIdentityID WRITE setSelectedIdentityID NOTIFY recipientsChanged)
    Q_PROPERTY(orvane::ui::RecipientTokenListModel *toTokens READ toTokens CONSTANT)
    Q_PROPERTY(orvane::ui::RecipientTokenListModel *ccTokens READ ccTokens CONSTANT)
    Q_PROPERTY(orvane::ui::RecipientTokenListModel *bccTokens READ bccTokens CONSTANT)
    Q_PROPERTY(bool showCC READ showCC WRITE setShowCC NOTIFY recipientsChanged)
    Q_PROPERTY(bool showBCC READ showBCC WRITE setShowBCC NOTIFY recipientsChanged)
    Q_PROPERTY(QString selectedMaskedFrom READ selectedMaskedFrom WRITE setSelectedMaskedFrom NOTIFY recipientsChanged)
    Q_PROPERTY(QStringList maskedAddresses READ maskedAddresses NOTIFY recipientsChanged)

public:
    explicit ComposeRecipientsModel(ComposeViewModel &compose);

    QString selectedAccountID() const;
    void setSelectedAccountID(const QString &id);
    QVariantList accountOptions() const;
    bool accountPickerEnabled() const;
    SendIdentityListModel *sendIdentities() const;
    bool showsIdentityPicker() const;
    QString selectedIdentityID() const;
    void setSelectedIdentityID(const QString &id);
    RecipientTokenListModel *toTokens() const;
    RecipientTokenListModel *ccTokens() const;
    RecipientTokenListModel *bccTokens() const;
    bool showCC() const;
    void setShowCC(bool shown);
    bool showBCC() const;
    void setShowBCC(bool shown);
    QString selectedMaskedFrom() const;
    void setSelectedMaskedFrom(const QString &address);
    // "privacy.maskedAddresses"; empty while "maskedEmailEnabled" is off.
    QStringList maskedAddresses() const;

Q_SIGNALS:
    void recipientsChanged();

private:
    friend class ComposePrefill;

    ComposeViewModel &m_compose;
    bool m_showCC = false;
    bool m_showBCC = false;
};

} // namespace orvane::ui

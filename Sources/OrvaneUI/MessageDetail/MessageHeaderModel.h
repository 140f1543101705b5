#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <algorithm>
#include <optional>

namespace orvane {

class MessageDetailViewModel;

// The reading pane's header (subject, avatar, sender and recipients, date,
// label chips, pin and star) and the raw-source sheet: the shown message's
// fields, what the header draws of them and the few flags it changes.
class MessageHeaderModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A part of MessageDetailViewModel")

    Q_PROPERTY(QString subject READ subject NOTIFY messageChanged)
    Q_PROPERTY(QString fromName READ fromName NOTIFY messageChanged)
    Q_PROPERTY(QString fromEmail READ fromEmail NOTIFY messageChanged)
    Q_PROPERTY(bool nameWritesAnotherAddress READ nameWritesAnotherAddress NOTIFY messageChanged)
    Q_PROPERTY(QStringList toRecipients READ toRecipients NOTIFY messageChanged)
    Q_PROPERTY(QStringList ccRecipients READ ccRecipients NOTIFY messageChanged)
    Q_PROPERTY(QDateTime date READ date NOTIFY messageChanged)
    Q_PROPERTY(QStringList labels READ labels NOTIFY messageChanged)
    Q_PROPERTY(bool isPinned READ isPinned NOTIFY messageChanged)
    Q_PROPERTY(bool isStarred READ isStarred NOTIFY messageChanged)
    Q_PROPERTY(QString rawSource READ rawSource NOTIFY messageChanged)
    Q_PROPERTY(bool isHeaderExpanded READ isHeaderExpanded WRITE setHeaderExpanded NOTIFY headerChanged)
    Q_PROPERTY(bool showContactCard READ showContactCard WRITE setShowContactCard NOTIFY headerChanged)
    Q_PROPERTY(bool showRawSource READ showRawSource WRITE setShowRawSource NOTIFY headerChanged)
    Q_PROPERTY(QStringList displayLabels READ displayLabels NOTIFY messageChanged)
    Q_PROPERTY(QVariantList toRecipientEntries READ toRecipientEntries NOTIFY messageChanged)
    Q_PROPERTY(QVariantList ccRecipientEntries READ ccRecipientEntries NOTIFY messageChanged)
    Q_PROPERTY(QString recipientSummary READ recipientSummary NOTIFY messageChanged)
    Q_PROPERTY(QString headerDateText READ headerDateText NOTIFY messageChanged)
    Q_PROPERTY(int avatarPaletteIndex READ avatarPaletteIndex NOTIFY messageChanged)
    Q_PROPERTY(QString avatarInitial READ avatarInitial NOTIFY messageChanged)
    Q_PROPERTY(QString senderAvatarSource READ senderAvatarSource NOTIFY senderPictureChanged)
    Q_PROPERTY(int subjectFontSize READ subjectFontSize NOTIFY settingsChanged)
    Q_PROPERTY(int senderNameFontSize READ senderNameFontSize NOTIFY settingsChanged)
    Q_PROPERTY(int secondaryFontSize READ secondaryFontSize NOTIFY settingsChanged)
    Q_PROPERTY(int detailAddressFontSize READ detailAddressFontSize NOTIFY settingsChanged)
    Q_PROPERTY(int chipFontSize READ chipFontSize NOTIFY settingsChanged)

public:
    explicit MessageHeaderModel(MessageDetailViewModel &pane);
    ~MessageHeaderModel() override;

    QString subject() const { return m_subject; }
    QString fromName() const { return m_fromName; }
    QString fromEmail() const { return m_fromEmail; }
    // The sender's name holds an address other than the one the mail came
    // from: the header then shows the real one beside it, collapsed too.
    bool nameWritesAnotherAddress() const;
    static bool nameWritesAnotherAddress(const QString &name, const QString &address);
    QStringList toRecipients() const { return m_toRecipients; }
    QStringList ccRecipients() const { return m_ccRecipients; }
    QDateTime date() const { return m_date; }
    QStringList labels() const { return m_labels; }
    bool isPinned() const { return m_isPinned; }
    bool isStarred() const { return m_isStarred; }
    QString rawSource() const { return m_rawSource; }

    // The header changes only its own flags and the labels; the sheet only
    // showRawSource.
    bool isHeaderExpanded() const { return m_isHeaderExpanded; }
    void setHeaderExpanded(bool expanded);
    bool showContactCard() const { return m_showContactCard; }
    void setShowContactCard(bool show);
    bool showRawSource() const { return m_showRawSource; }
    void setShowRawSource(bool show);
    // The chips: the labels without "CATEGORY_" ones and the system labels.
    QStringList displayLabels() const;
    // Each recipient as {name, email}; a stored recipient is its address only.
    QVariantList toRecipientEntries() const;
    QVariantList ccRecipientEntries() const;
    // The names of the To recipients joined by ", ".
    QString recipientSummary() const;
    QString headerDateText() const;
    // "Today, 9:41 AM", "Yesterday, 9:41 AM", else the medium date and the
    // short time, in the locale current when the first header asked.
    static QString headerDateText(const QDateTime &date, const QDateTime &now);
    // The sender's gradient, by the address alone, stable for the run.
    int avatarPaletteIndex() const;
    static int avatarPaletteIndex(const QString &fromEmail);
    // The name's first user-perceived character in upper case; "" for "".
    QString avatarInitial() const;
    // The contact picture when its bytes decode, else the sender's logo;
    // "" draws the initial.
    QString senderAvatarSource() const;
    // The decoded contact picture, null when there is none.
    QImage senderContactPicture() const { return m_senderContactPicture; }
    int senderNameFontSize() const;
    int subjectFontSize() const { return senderNameFontSize() + 4; }
    int secondaryFontSize() const { return senderNameFontSize() - 1; }
    int detailAddressFontSize() const { return senderNameFontSize() - 3; }
    int chipFontSize() const { return std::max(senderNameFontSize() - 5, 9); }
    // The sender button and the recipient summary.
    Q_INVOKABLE void toggleHeaderExpanded();

    // The pin of the one selected message: flipped at once, back when the
    // store refuses.
    orvane::Task<> togglePin();
    // Stores the removal of a label already taken out of labels(); puts it
    // back at the end when the store refuses.
    orvane::Task<> persistLabelRemoval(QString label);
    Q_INVOKABLE void startTogglePin();
    // Takes every chip of that name out at once, then stores the removal.
    Q_INVOKABLE void removeLabel(const QString &label);

Q_SIGNALS:
    void messageChanged();
    void settingsChanged();
    void headerChanged();
    void senderPictureChanged();

private:
    friend class MessageDetailViewModel;
    void setSenderContactImage(std::optional<QByteArray> data);

    MessageDetailViewModel &m_pane;
    QString m_subject;
    QString m_fromName;
    QString m_fromEmail;
    std::optional<QByteArray> m_senderContactImage;
    QStringList m_toRecipients;
    QStringList m_ccRecipients;
    QDateTime m_date = QDateTime::currentDateTime();
    QStringList m_labels;
    bool m_isPinned = false;
    bool m_isStarred = false;
    QString m_rawSource;
    bool m_isHeaderExpanded = false;
    bool m_showContactCard = false;
    bool m_showRawSource = false;
    QImage m_senderContactPicture;
    // The key of this pane's picture with the avatar images, and the text
    // size last announced (the settings file may change under the pane).
    QString m_avatarKey;
    int m_announcedTextSize = 0;
};

} // namespace orvane

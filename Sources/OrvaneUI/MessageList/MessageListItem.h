#pragma once

#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneDomain/Repository/MessageStore.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// One row of the message list: what the row draws and the row's actions
// need, copied out of the stored message with its account's colour and
// address, the priority mark and a conversation size. A plain value,
// identified by `id`; rebuilt on every load.
struct MessageListItem {
    QString id;
    QString senderName;
    QString senderEmail;
    QString subject;
    QString snippet;
    // The body is stored: the preview no longer waits for it.
    bool hasBody = false;
    QDateTime date;
    bool isRead = false;
    bool isStarred = false;
    bool isPinned = false;
    bool isDone = false;
    bool isMuted = false;
    bool isPrioritySender = false;
    bool hasAttachments = false;
    qint64 threadCount = 1;
    QStringList labels;
    std::optional<float> priorityScore;
    std::optional<QString> bundleID;
    std::optional<QString> threadID;
    bool isArchived = false;
    bool isTrashed = false;
    std::optional<QString> screenerStatus;
    std::optional<QDateTime> snoozedUntil;
    qint64 attachmentCount = 0;
    QString accountID;
    QString accountColor;
    QString accountEmail;
    std::optional<QString> flagColor;
    bool hasCalendarEvent = false;
    std::optional<QString> calendarEventSummary;

    bool operator==(const MessageListItem &) const = default;

    // Search results carry their conversation sizes and never show a mute;
    // folder rows count 1 and keep the message's mute.
    static MessageListItem make(const ListedMessage &message, const QList<Account> &accounts,
                                const QSet<QString> &prioritySenders,
                                const std::optional<QHash<QString, qint64>> &threadCounts = std::nullopt);
    static MessageListItem make(const Message &message, const QList<Account> &accounts,
                                const QSet<QString> &prioritySenders,
                                const std::optional<QHash<QString, qint64>> &threadCounts = std::nullopt)
    {
        return make(ListedMessage::of(message), accounts, prioritySenders, threadCounts);
    }
    // The sender and subject texts a row of the stored message shows, for a
    // row made and for one updated in place alike.
    static QString senderNameOf(const ListedMessage &message);
    static QString subjectOf(const ListedMessage &message);

    // The labels a row shows as chips: without the provider categories and
    // the system labels.
    QStringList visibleLabels() const;
    // "Unread, Ann, Hi, Starred, Pinned": what a screen reader says of a row.
    QString accessibilityDescription() const;
    // "#RRGGBB" of a known flag colour word; none for any other word.
    std::optional<QString> flagColorHex() const;
};

// The texts that many rows repeat (a sender's name and address, the label
// set), held once: each page read gives every row copies of its own, which
// a list of many rows would otherwise keep side by side.
class SharedRowTexts {
public:
    // Points the row's repeated texts at the copies held here, keeping the
    // row's own where none is held yet.
    void share(MessageListItem &item);
    void clear();

private:
    QString shared(const QString &text);

    QSet<QString> m_texts;
    QSet<QStringList> m_labels;
};

// The rows' ids, in order.
QStringList idsOf(const QList<MessageListItem> &items);

// The four provider categories an inbox's Other tab collects.
bool hasCategoryLabel(const QStringList &labels);

} // namespace orvane

// Every member moves as its bytes: a growing list of rows is reallocated in
// place rather than copied row by row into a second block.
Q_DECLARE_TYPEINFO(orvane::MessageListItem, Q_RELOCATABLE_TYPE);

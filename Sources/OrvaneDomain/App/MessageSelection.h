#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace orvane {

// What the user has selected: the account, the folder (or a tag such as the
// unified inbox), the messages, and the keyboard's cursor and anchor in the
// list. Every store of the account or the folder is remembered in the
// standard user defaults, unless persistence is suppressed (start-up's
// initial selection, which must leave the remembered one as stored).
// Main thread.
class MessageSelection : public QObject {
    Q_OBJECT
public:
    // The selection tag of the unified inbox.
    static QString allInboxesTag() { return QStringLiteral("ALL_INBOXES"); }
    static QString lastSelectedAccountIDKey() { return QStringLiteral("general.lastSelectedAccountID"); }
    static QString lastSelectedFolderPathKey() { return QStringLiteral("general.lastSelectedFolderPath"); }

    explicit MessageSelection(QObject *parent = nullptr) : QObject(parent) {}

    // Plain fields: never announced.
    bool suppressPersistence() const { return m_suppressPersistence; }
    void setSuppressPersistence(bool suppress) { m_suppressPersistence = suppress; }
    std::optional<qint64> anchorIndex() const { return m_anchorIndex; }
    void setAnchorIndex(std::optional<qint64> index) { m_anchorIndex = index; }
    std::optional<qint64> cursorIndex() const { return m_cursorIndex; }
    void setCursorIndex(std::optional<qint64> index) { m_cursorIndex = index; }

    const std::optional<QString> &accountID() const { return m_accountID; }
    void setAccountID(std::optional<QString> accountID);
    const QSet<QString> &messageIDs() const { return m_messageIDs; }
    void setMessageIDs(QSet<QString> ids);
    // An in-place change: always announced.
    void modifyMessageIDs(const std::function<void(QSet<QString> &)> &change);
    const QString &folderPath() const { return m_folderPath; }
    void setFolderPath(QString tag);
    // The one selected message; none when nothing or several are selected.
    std::optional<QString> messageID() const;
    bool hasMultiple() const { return m_messageIDs.size() > 1; }
    // The user set these messages read or unread by hand: what the window
    // would have done of its own (the pane's mark-as-read) gives way.
    void noteReadStateSetByHand(const QSet<QString> &ids) { Q_EMIT readStateSetByHand(ids); }

Q_SIGNALS:
    void accountIDChanged();
    void messageIDsChanged();
    void folderPathChanged();
    void readStateSetByHand(const QSet<QString> &ids);

private:
    void persistAccount();
    void persistFolder();

    bool m_suppressPersistence = false;
    std::optional<QString> m_accountID;
    QSet<QString> m_messageIDs;
    QString m_folderPath = allInboxesTag();
    std::optional<qint64> m_anchorIndex;
    std::optional<qint64> m_cursorIndex;
};

} // namespace orvane

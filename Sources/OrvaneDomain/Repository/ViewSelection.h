#pragma once

#include <QSet>
#include <QString>

#include <optional>

namespace orvane {

// What the main window shows, decoded once from its text form (AppState's
// selectedFolderPath, which settings keep and QML reads as text):
//   "ALL_..."                    a unified folder over the visible accounts
//   "BUNDLE/", "SHARED/", "TAG/", "SEARCH/" + id   the optional sections
//   "<account>/LABEL/<name>"     a provider label (the name may hold "/")
//   "<account>/<path>"           one of the account's own views (INBOX, Sent,
//                                Pinned, ...) or a server folder (the path
//                                may hold "/")
// Account ids never contain "/". Text that fits none of these (an unknown
// "ALL_" name, a word without "/") is kept as it came and names nothing.
// toString() gives back exactly the text parse() read.
class ViewSelection {
public:
    enum class Kind { unified, bundle, sharedInbox, flagTag, savedSearch, accountLabel, accountFolder, other };

    // The unified folders, in sidebar order.
    enum class Unified {
        inboxes,
        pinned,
        setAside,
        snoozed,
        followUp,
        sent,
        outbox,
        drafts,
        trash,
        spam,
        allMail,
        calendar,
        contacts,
        tasks,
    };

    ViewSelection() = default;

    static ViewSelection parse(const QString &text);
    static ViewSelection unified(Unified view);
    static ViewSelection accountFolder(const QString &accountID, const QString &path);
    static ViewSelection accountLabel(const QString &accountID, const QString &labelName);
    static ViewSelection bundle(const QString &bundleID);
    static ViewSelection sharedInbox(const QString &inboxID);
    static ViewSelection flagTag(const QString &tagID);
    static ViewSelection savedSearch(const QString &searchID);

    // "ALL_INBOXES" ... "ALL_TASKS".
    static QString unifiedName(Unified view);

    const QString &toString() const { return m_text; }
    Kind kind() const { return m_kind; }
    // For Kind::unified.
    std::optional<Unified> unifiedView() const { return m_unified; }
    bool is(Unified view) const { return m_unified == view; }
    // For the account's labels and folders; empty otherwise.
    const QString &accountID() const { return m_accountID; }
    // The label's name, the folder's path below the account, or the id of a
    // bundle, shared inbox, tag or saved search; empty otherwise.
    const QString &name() const { return m_name; }

    // Whether the selection is one of the account's folders or labels.
    bool belongsTo(const QString &accountID) const;
    // The account the selection keeps to, when it is one of `accountIDs`: an
    // account's folder or label, or a bare account id (which the sidebar
    // opens as that account's inbox).
    std::optional<QString> scopedAccount(const QSet<QString> &accountIDs) const;

    // The account's own folder with exactly this path (its INBOX, Trash, ...,
    // never a server folder below it).
    bool isAccountFolder(QLatin1StringView path) const;

    // The list pane's tests, on the text as the user interface has always
    // read it: the last component counts wherever the tag comes from.
    // "ALL_OUTBOX" or a tag ending in "/Outbox": the outbox list shows.
    bool showsOutbox() const;
    // "ALL_CALENDAR", "ALL_CONTACTS", "ALL_TASKS": a panel shows, no mail.
    bool showsPanel() const;
    // "ALL_TRASH" or a tag ending in "/Trash" (case-sensitive).
    bool isTrash() const;
    // "ALL_SPAM" or a tag ending in "/Spam" (case-sensitive).
    bool isSpam() const;
    // "ALL_INBOXES" or a tag ending in "/INBOX".
    bool isInbox() const;

    bool operator==(const ViewSelection &other) const { return m_text == other.m_text; }

private:
    ViewSelection(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}

    Kind m_kind = Kind::other;
    QString m_text;
    std::optional<Unified> m_unified;
    QString m_accountID;
    QString m_name;
};

} // namespace orvane

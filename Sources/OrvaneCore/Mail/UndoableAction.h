#pragma once

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace orvane {

// The last message action that can be undone, named to the user by label().
struct UndoableAction {
    enum class Kind { archived, deleted, markedRead, markedUnread, starred, unstarred, markedSpam, moved, copied };

    Kind kind = Kind::archived;
    QSet<QString> ids;
    // markedSpam and moved: the folder path each message had before it was
    // marked or moved into one of its account's own folders.
    QMap<QString, QString> previousFolders;

    // An archive or delete made in one folder of a message that lies in
    // others too takes only the copy there: where that copy lay on the
    // server, its own labels, and what the row gave up with it.
    struct TakenCopy {
        QString accountID;
        QString header; // the Message-ID
        QString folder;
        QString uid;
        QStringList copyLabels;
        QStringList rowLabels;
        bool leftInbox = false;
    };
    // archived and deleted: the messages of `ids` whose copy was taken,
    // which the undo puts back as copies; the rest come back whole.
    // copied: the copy each message got in another of its account's
    // folders (rowLabels: what the row gained with it), which the undo
    // removes again.
    QHash<QString, TakenCopy> copies;

    static UndoableAction archived(QSet<QString> ids) { return {Kind::archived, std::move(ids), {}}; }
    static UndoableAction deleted(QSet<QString> ids) { return {Kind::deleted, std::move(ids), {}}; }
    static UndoableAction markedRead(QSet<QString> ids) { return {Kind::markedRead, std::move(ids), {}}; }
    static UndoableAction markedUnread(QSet<QString> ids) { return {Kind::markedUnread, std::move(ids), {}}; }
    static UndoableAction starred(QSet<QString> ids) { return {Kind::starred, std::move(ids), {}}; }
    static UndoableAction unstarred(QSet<QString> ids) { return {Kind::unstarred, std::move(ids), {}}; }
    static UndoableAction markedSpam(QSet<QString> ids, QMap<QString, QString> previousFolders)
    {
        return {Kind::markedSpam, std::move(ids), std::move(previousFolders)};
    }
    static UndoableAction moved(QSet<QString> ids, QMap<QString, QString> previousFolders)
    {
        return {Kind::moved, std::move(ids), std::move(previousFolders)};
    }

    static UndoableAction copied(QHash<QString, TakenCopy> copies)
    {
        UndoableAction action{Kind::copied, {}, {}};
        for (auto it = copies.cbegin(); it != copies.cend(); ++it)
            action.ids.insert(it.key());
        action.copies = std::move(copies);
        return action;
    }

    // "Archive 3 messages", "Mark as Read", "Mark 1 as Spam", "Move 1 message", ...
    QString label() const;
};

} // namespace orvane

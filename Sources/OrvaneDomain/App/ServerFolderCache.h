#pragma once

#include "OrvaneCore/Mail/MailFolder.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace orvane {

// Each account's folder list as its server last gave it, by account id; an
// account without an entry is read again on the next ask. Writes announce
// as the state's observed fields do: an equal list stored announces
// nothing, an in-place change always announces. Main thread.
class ServerFolderCache : public QObject {
    Q_OBJECT
public:
    explicit ServerFolderCache(QObject *parent = nullptr) : QObject(parent) {}

    const QHash<QString, QList<MailFolder>> &folders() const { return m_folders; }
    // The account's folders; none when its list was never read.
    QList<MailFolder> foldersOf(const QString &accountID) const { return m_folders.value(accountID); }
    void setFolders(QHash<QString, QList<MailFolder>> folders);
    void modifyFolders(const std::function<void(QHash<QString, QList<MailFolder>> &)> &change);

Q_SIGNALS:
    void foldersChanged();

private:
    QHash<QString, QList<MailFolder>> m_folders;
};

} // namespace orvane

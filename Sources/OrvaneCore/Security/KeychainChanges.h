#pragma once

#include <QObject>
#include <QString>

namespace orvane {

// Announces each item KeychainManager wrote or deleted, by its key, once the
// store has done it; the store's value never travels with it. It comes from
// whichever thread did the write, so observers connect with a context object
// of their own thread. Writes by the other program are not seen here.
class KeychainChanges : public QObject {
    Q_OBJECT
public:
    static KeychainChanges &shared();

Q_SIGNALS:
    void itemChanged(const QString &key);

private:
    KeychainChanges() = default;
};

} // namespace orvane

#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QObject>
#include <QStringList>

namespace orvane {

// Whether a key for any of the language-model services is stored, kept in
// memory so the views can ask on every frame: the secret store's calls wait
// on D-Bus and a lock shared with the other program, never on the GUI thread.
// The answer is read once at construction and again whenever one of the keys
// is written or deleted through KeychainManager; until the first read ends it
// is false.
class AIKeyPresence : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool present READ present NOTIFY presentChanged)

public:
    // The secret-store keys of the services, in the order they are read.
    static const QStringList &keyNames();

    explicit AIKeyPresence(QObject *parent = nullptr);

    bool present() const { return m_present; }
    // Reads the keys again. A read overtaken by a later one changes nothing.
    orvane::Task<> refresh();

Q_SIGNALS:
    void presentChanged();

private:
    bool m_present = false;
    quint64 m_reads = 0;
};

} // namespace orvane

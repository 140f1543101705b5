#pragma once

#include "../PlatformTests/Secrets/KeyringSession.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace orvane::test {

// Evolution Data Server for one test process, never the user's own: fresh
// XDG data, config and cache folders, GSettings in memory, and a private
// session bus (the process's own while this lives) that activates only
// EDS's services. GLib keeps its first session connection, so make one per
// process, before anything talks to a bus, and keep it to the end.
//
// Compiled into the suites that use it, beside
// Tests/PlatformTests/Secrets/KeyringSession.cpp.
class EdsSession {
public:
    EdsSession();
    ~EdsSession();
    EdsSession(const EdsSession &) = delete;
    EdsSession &operator=(const EdsSession &) = delete;

    bool ok() const { return m_error.isEmpty() && m_bus && m_bus->bus().ok(); }
    QString error() const { return m_bus && !m_bus->bus().ok() ? m_bus->bus().error() : m_error; }
    QString root() const { return m_dir.path(); }

    // Runs a Python program with GObject's EDS bindings (EDataServer, EBook,
    // EBookContacts imported, `book` the default address book's connected
    // client) on this session; answers its exit code and its output.
    int python(const QString &program, QByteArray *output = nullptr) const;
    // python()'s output; a program that fails is logged as a warning.
    QByteArray pythonOutput(const QString &program) const;

    // The process's one session, made on first use with TZ set to `zone`
    // before it starts, so the EDS services it starts share the zone.
    static EdsSession &inZone(const char *zone);

private:
    QTemporaryDir m_dir;
    QString m_error;
    std::unique_ptr<ProcessSessionBus> m_bus;
};

} // namespace orvane::test

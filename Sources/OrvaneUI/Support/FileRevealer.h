#pragma once

#include <QDBusConnection>
#include <QStringList>

namespace orvane {

// Shows files in the desktop's file manager, selected: the
// org.freedesktop.FileManager1 ShowItems call on the session bus; where no
// file manager answers it, the folder of the first file is opened instead
// (through the link gate, file scheme only).
class FileRevealer {
public:
    explicit FileRevealer(QDBusConnection bus = QDBusConnection::sessionBus()) : m_bus(std::move(bus)) {}

    // Returns at once; the answer (or the fallback) comes on the event loop.
    void reveal(const QStringList &paths) const;

private:
    QDBusConnection m_bus;
};

} // namespace orvane

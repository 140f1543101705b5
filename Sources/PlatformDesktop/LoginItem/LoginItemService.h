#pragma once

#include <QByteArray>
#include <QString>

namespace orvane {

// Starting the desktop program when the user logs in.
class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    // Both throw FileSystemError when the change cannot be made.
    virtual void registerLoginItem() = 0;
    virtual void unregisterLoginItem() = 0;
};

// The XDG form: a copy of the program's desktop entry in the autostart
// folder of the config home, which desktop sessions start at login.
class AutostartLoginItem final : public LoginItemService {
public:
    // `desktopEntry` is the entry's text; `fileName` its name in the folder.
    AutostartLoginItem(QByteArray desktopEntry, QString fileName);

    // <config home>/autostart/<fileName>
    QString filePath() const;

    void registerLoginItem() override;
    void unregisterLoginItem() override;

private:
    QByteArray m_desktopEntry;
    QString m_fileName;
};

} // namespace orvane

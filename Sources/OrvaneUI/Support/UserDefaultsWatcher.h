#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

namespace orvane {

class UserDefaults;

// Tells the views that a settings domain's file may have changed, whoever
// wrote it: a settings window of this program or the other program. A write
// replaces the file, so the watch is on its folder as well as on the file,
// and the file's watch is put back after each replacement. Readers compare
// the values they show: a signal may come for a key they do not read, and
// one write may give more than one signal.
class UserDefaultsWatcher : public QObject {
    Q_OBJECT

public:
    explicit UserDefaultsWatcher(const UserDefaults &defaults, QObject *parent = nullptr);

    QString filePath() const { return m_filePath; }

Q_SIGNALS:
    void changed();

private:
    void onFolderChanged();

    QString m_filePath;
    QFileSystemWatcher m_watcher;
};

} // namespace orvane

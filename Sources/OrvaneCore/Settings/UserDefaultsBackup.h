#pragma once

#include "OrvaneCore/Settings/UserDefaults.h"

#include <QString>
#include <QVariantMap>

#include <optional>

namespace orvane {

// A copy of the desktop program's whole settings domain (the account registry
// included, so the file is private: 0600 in 0700 folders) in a binary
// property list, "Orv/Preferences/user-defaults-backup.plist" in the
// Application Support folder. It is written after every change of the
// settings and at quit, and put back at launch when the live settings hold no
// customisation of the user at all. Binary and XML property lists are read;
// the OpenStep text form is not.
//
// Every operation runs on the caller's thread, throws nothing and logs its
// failures (category "UserDefaultsBackup"). Writes within one process are
// serialised; each replaces the file atomically.
namespace UserDefaultsBackup {

// The default location; none without an Application Support folder.
std::optional<QString> defaultBackupPath();

// Writes the stored domain of `defaults` (nothing when it is empty); without
// a location nothing happens. The first form copies the desktop program's
// domain to the default location.
void backupNow();
void backupNow(const UserDefaults &defaults, const std::optional<QString> &backupPath);

// Replaces the stored domain of `defaults` by the backup, as a whole, when
// shouldRestore() says so.
void restoreIfNeeded();
void restoreIfNeeded(UserDefaults &defaults, const std::optional<QString> &backupPath);

// Replaces the stored domain of the desktop program by the copy, as a
// whole, whatever the live settings hold: a restored backup's settings are
// the settings from then on. False (logged) when the copy cannot be read.
bool replaceWithBackup();
bool replaceWithBackup(UserDefaults &defaults, const std::optional<QString> &backupPath);

// Removes the backup; a missing file is logged as a failure.
void deleteBackup();
void deleteBackup(const std::optional<QString> &backupPath);

// The dictionary in a property-list file; none (logged) when the file cannot
// be read or parsed, none (silently) when its top level is no dictionary.
std::optional<QVariantMap> loadBackup(const QString &path);

// An empty live domain always restores; otherwise only one that holds no
// customisation key, from a backup that holds at least one.
bool shouldRestore(const QVariantMap &current, const QVariantMap &backup);

// Every key but the platform's own: keys beginning with "NS",
// "ApplePersistenceIgnoreState", "lastKnownSigningCDHash" and the update
// component's marker.
bool isUserCustomizationKey(const QString &key);

// The update component's once-only marker key.
QString updaterMarkerKey();

} // namespace UserDefaultsBackup

} // namespace orvane

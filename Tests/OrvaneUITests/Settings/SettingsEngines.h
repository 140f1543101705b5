#pragma once

#include "ProcessEngines.h"

#include "OrvaneCore/Consent/EULAManager.h"
#include "OrvaneCore/Desktop/InstalledApplications.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneData/Cache/AttachmentCache.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Backup/EncryptedBackupService.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Security/EncryptionManager.h"
#include "OrvaneDomain/Security/RemoteImagePolicy.h"
#include "OrvaneIntegration/System/CalendarManager.h"
#include "OrvaneUI/MessageList/PrioritySenderManager.h"
#include "OrvaneUI/Support/ViewServices.h"
#include "ProcessStores.h"

namespace orvane::test {

// These services with the engines the settings tabs reach, the process's
// own instances, as the program hands them to its settings window.
inline ViewServices withSettingsEngines(ViewServices services)
{
    services.repository = &test::processRepository();
    services.database = &DatabaseManager::shared();
    services.attachmentCache = &test::processAttachmentCache();
    services.calendar = std::make_shared<CalendarManager>();
    services.encryption = &processEncryption();
    services.keychain = &KeychainManager::shared();
    services.prioritySenders = &processPrioritySenders();
    services.eula = &processEULA();
    // One service over the process's store, made on first use and kept for
    // the run.
    static EncryptedBackupService *const backups = new EncryptedBackupService(DatabaseManager::shared());
    services.backups = backups;
    services.remoteImages = &test::processRemoteImages();
    services.installedApplications = InstalledApplications::shared();
    return services;
}

} // namespace orvane::test

#pragma once

#include "ProcessEngines.h"

#include "OrvaneCore/Consent/EULAManager.h"
#include "OrvaneCore/Desktop/InstalledApplications.h"
#include "OrvaneData/Cache/AttachmentCache.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Backup/EncryptedBackupService.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Security/RemoteImagePolicy.h"
#include "OrvaneIntegration/System/CalendarManager.h"
#include "OrvaneIntegration/System/NotesManager.h"
#include "OrvaneIntegration/System/RemindersManager.h"
#include "OrvaneIntegration/Updates/AppUpdater.h"
#include "OrvaneUI/MessageList/PrioritySenderManager.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneDomain/AI/AIAssistant.h"
#include "OrvaneDomain/MailMerge/MailMergeEngine.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Security/EncryptionManager.h"
#include "OrvaneDomain/Voice/VoiceEngine.h"
#include "OrvaneIntegration/System/ContactsManager.h"
#include "OrvaneNetwork/OAuth/WebAuthSession.h"
#include "Platform/Reachability/NetworkMonitor.h"
#include "OrvaneUI/Support/ViewServices.h"
#include "ProcessStores.h"

// The desktop program's own filling of its views' services, shared with it
// so that the tests' views see the state exactly as the program's do.
#include "DesktopState.h"

#include <memory>
#include <vector>

namespace orvane::test {

// `services` with the process's own engines filled in, as the desktop
// program's composition root hands them to its views: the store's
// store and its changes, the outbox, the assistant, dictation, the desktop's
// personal data, the keyrings, the mail merge, the sign-in router, the
// licence, the updater, the backups, the image policy and the network
// monitor.
inline ViewServices withProcessEngines(ViewServices services)
{
    services.repository = &test::processRepository();
    services.messageChanges = &test::processRepository().changes();
    services.database = &DatabaseManager::shared();
    services.attachmentCache = &test::processAttachmentCache();
    services.calendar = std::make_shared<CalendarManager>();
    services.reminders = std::make_shared<RemindersManager>();
    services.notes = std::make_shared<NotesManager>();
    services.prioritySenders = &processPrioritySenders();
    services.updater = []() -> AppUpdater & { return processUpdater(); };
    // One service over the process's store, made on first use and kept for
    // the run.
    static EncryptedBackupService *const backups = new EncryptedBackupService(DatabaseManager::shared());
    services.backups = backups;
    services.remoteImages = &test::processRemoteImages();
    services.installedApplications = InstalledApplications::shared();
    services.outbox = &test::processOutbox();
    services.assistant = &processAssistant();
    // An engine without a recogniser, a microphone or a voice, made on
    // first use and kept for the run.
    static VoiceEngine *const silentVoice = new VoiceEngine(speech::SpeechServices{});
    services.voice = silentVoice;
    services.addressBook = std::make_shared<ContactsManager>();
    services.encryption = &processEncryption();
    // A mail merge over the outbox and store of now, as the outbox above;
    // each is kept for the rest of the run, as a view handed it may outlive
    // this call.
    static std::vector<std::unique_ptr<MailMergeEngine>> mailMerges;
    mailMerges.push_back(std::make_unique<MailMergeEngine>(test::processOutbox(), test::processRepository().composition()));
    services.mailMerge = mailMerges.back().get();
    services.keychain = &KeychainManager::shared();
    services.webAuthCallbacks = &WebAuthCallbackRouter::shared();
    services.eula = &processEULA();
    services.network = &NetworkMonitor::shared();
    return services;
}

// The services a program with that state offers its views, filled from its
// parts as the desktop program's root fills them (stateViewServices()), with
// the process's engines.
inline ViewServices processViewServices(DesktopState &state)
{
    return withProcessEngines(stateViewServices(state));
}

} // namespace orvane::test

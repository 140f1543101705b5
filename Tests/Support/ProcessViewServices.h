#pragma once

#include "OrvaneCore/Consent/EULAManager.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneDomain/AI/AIAssistant.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/MailMerge/MailMergeEngine.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Security/EncryptionManager.h"
#include "OrvaneDomain/Voice/VoiceEngine.h"
#include "OrvaneIntegration/System/ContactsManager.h"
#include "OrvaneNetwork/OAuth/WebAuthSession.h"
#include "OrvaneUI/Support/ViewServices.h"

namespace orvane::test {

// `services` with the process's own engines filled in, as the desktop
// program's composition root hands them to its views: the store's
// repositories, the outbox, the assistant, dictation, the address book, the
// keyring, the mail merge, the keychain, the sign-in router and the licence.
inline ViewServices withProcessEngines(ViewServices services)
{
    services.repository = &MessageRepository::shared();
    services.outbox = &OutboxManager::shared();
    services.assistant = &AIAssistant::shared();
    services.voice = &VoiceEngine::shared();
    services.contacts = ContactsManager::shared();
    services.encryption = &EncryptionManager::shared();
    services.mailMerge = &MailMergeEngine::shared();
    services.keychain = &KeychainManager::shared();
    services.webAuthCallbacks = &WebAuthCallbackRouter::shared();
    services.eula = &EULAManager::shared();
    return services;
}

// The services a program with that state offers its views, with the
// process's engines.
inline ViewServices processViewServices(AppState &state)
{
    return withProcessEngines(ViewServices::fromState(state));
}

} // namespace orvane::test

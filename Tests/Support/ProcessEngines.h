#pragma once

#include "OrvaneCore/Consent/EULAManager.h"
#include "OrvaneDomain/AI/AIAssistant.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "ProcessStores.h"
#include "OrvaneDomain/Security/EncryptionManager.h"
#include "OrvaneIntegration/Updates/AppUpdater.h"
#include "OrvaneUI/MessageList/PrioritySenderManager.h"

namespace orvane::test {

// The test program's own engines, one of each, as a program's root makes
// them: the process's view and integration services hand them out, and the
// tests that set them up (a language-model client, an engine program, a
// consent) reach the same ones here. Each is made on first use and kept for
// the run, as a view or server handed it may outlive the test.

inline AIAssistant &processAssistant()
{
    static AIAssistant *const assistant = new AIAssistant;
    return *assistant;
}

inline EncryptionManager &processEncryption()
{
    static EncryptionManager *const encryption = new EncryptionManager;
    return *encryption;
}

// Over the process's repository.
inline PrioritySenderManager &processPrioritySenders()
{
    static PrioritySenderManager *const senders = new PrioritySenderManager(test::processRepository().workflow());
    return *senders;
}

inline AppUpdater &processUpdater()
{
    static AppUpdater *const updater = new AppUpdater;
    return *updater;
}

inline EULAManager &processEULA()
{
    static EULAManager eula;
    return eula;
}

} // namespace orvane::test

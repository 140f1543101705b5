#pragma once

#include "AppStateEngines.h"
#include "RecordingEngines.h"
#include "RepositoryFixture.h"
#include "TestServers.h"

#include "DesktopState.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"

#include <memory>

class QTemporaryDir;

namespace orvane {
class OutboxManager;
}

namespace orvane::test {

// New mail synced from a real Dovecot (user alice, account "acct") by the
// real account manager into the encrypted database and on through the
// pipeline; the engines, the notification hand-off and the outbox are
// recording fakes. Each test starts with an empty INBOX.
class DovecotPipelineCase : public RepositoryTestCase {
    Q_OBJECT

protected:
    DovecotServer m_server;
    // Lives across buildState(), with its provider and what it synced.
    std::shared_ptr<AccountManager> m_manager;
    std::unique_ptr<test::DesktopState> m_state;
    RecordingEngines m_engines;
    // What the state's pipeline is made with; a test that changes it calls
    // buildState() again.
    PipelineServices m_services;
    // What the state is built with; a case sets it before this seed() runs.
    AppState::Collaborators m_collaborators;
    Account m_account;

    std::shared_ptr<imap::IMAPProvider> newProvider();
    // A connected engine for the Dovecot `user` that submits through `smtp`,
    // as the outbox sends with it.
    std::shared_ptr<imap::IMAPProvider> sendingProvider(const SmtpServer &smtp, const QString &accountID,
                                                        const QString &user);
    // The process's outbox, emptied, its lock file in `lock`, made the
    // pipeline's queue in m_services (the case builds its state after).
    OutboxManager &realOutbox(const QTemporaryDir &lock);
    bool deliver(const QByteArray &message);
    // Anna's "Report" (Message-ID <report@x>) with report.pdf attached, whose
    // bytes are "%PDF-1.4\n".
    static QByteArray reportWithPdf();
    void sync();
    // A new state over the same account manager, its pipeline made with
    // m_services: a pipeline keeps the engines it was made with.
    void buildState();
    // The row id of the message with this Message-ID header.
    QString idOf(const QString &messageIDHeader);

    void setUpClass() override;
    void tearDownClass() override;
    void seed() override;

private Q_SLOTS:
    void cleanup();
};

} // namespace orvane::test

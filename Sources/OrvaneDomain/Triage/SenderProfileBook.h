#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/MessageEnvelope.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

namespace orvane {

class DatabaseManager;
class TriageEngine;

// Keeps a triage engine's knowledge of the user and of the senders current:
// the user's own addresses (those of every account), and the profile of
// each sender of a batch of new mail, drawn from the stored mail before the
// batch is scored. A profile counts the sender's messages, those the user
// read and those the user answered (a message of the user's whose
// In-Reply-To names it), wherever they were read or answered; its last
// interaction is the newest read or answered message, else the oldest one.
// A sender seen only in the batch itself keeps no profile, so a stranger is
// scored as one.
//
// The stored mail is the record: nothing is kept beside it, and a restart
// finds the same profiles again.
//
// Main thread only.
class SenderProfileBook {
public:
    explicit SenderProfileBook(std::shared_ptr<TriageEngine> engine, DatabaseManager &database);

    // The addresses of the user's accounts, in any case.
    void setOwnerEmails(const QStringList &emails);
    const QSet<QString> &ownerEmails() const { return m_owners; }

    // The profiles of the batch's senders (the user's own mail aside) read
    // from the store into the engine. A failed read is logged and leaves the
    // engine's profiles as they were. Never throws. `readIDs` are messages
    // that count as read whatever their stored mark says (the batch's muted
    // mail, whose read mark is written after the scores are taken).
    orvane::Task<> refresh(QList<MessageEnvelope> batch, QStringList readIDs = {});

private:

    std::shared_ptr<TriageEngine> m_engine;
    DatabaseManager &m_database;
    QSet<QString> m_owners; // lower case
};

} // namespace orvane

/*
 * Builds the details of each mail and sync event as pairs of text and hands them to broadcast(),
 * which the concrete server implements. The account goes along twice: in the details for the
 * client to read, and as the argument that account filters are matched against. The keys are the
 * names clients see in the JSON, so renaming one changes the protocol.
 */
#include "OrvaneIntegration/Servers/WebSocketServer.h"

namespace orvane {

void WebSocketServer::notifyMessageReceived(const QString &messageID, const QString &accountID,
                                            const QString &from, const QString &subject)
{
    broadcast(WSEventType::messageReceived,
              {{QStringLiteral("messageID"), messageID},
               {QStringLiteral("accountID"), accountID},
               {QStringLiteral("from"), from},
               {QStringLiteral("subject"), subject}},
              accountID);
}

void WebSocketServer::notifyMessageRead(const QString &messageID, const QString &accountID)
{
    broadcast(WSEventType::messageRead,
              {{QStringLiteral("messageID"), messageID}, {QStringLiteral("accountID"), accountID}}, accountID);
}

void WebSocketServer::notifyMessageSent(const QString &messageID, const QString &accountID, const QString &to)
{
    // `to` is one text, with several recipients already joined by the caller.
    broadcast(WSEventType::messageSent,
              {{QStringLiteral("messageID"), messageID},
               {QStringLiteral("accountID"), accountID},
               {QStringLiteral("to"), to}},
              accountID);
}

void WebSocketServer::notifySyncComplete(const QString &accountID, qint64 messageCount)
{
    // The details hold text only, so a count of 12 goes out as "12", not as a JSON number.
    broadcast(WSEventType::syncComplete,
              {{QStringLiteral("accountID"), accountID}, {QStringLiteral("messageCount"), QString::number(messageCount)}},
              accountID);
}

void WebSocketServer::notifySyncError(const QString &accountID, const QString &error)
{
    broadcast(WSEventType::syncError, {{QStringLiteral("accountID"), accountID}, {QStringLiteral("error"), error}},
              accountID);
}

} // namespace orvane

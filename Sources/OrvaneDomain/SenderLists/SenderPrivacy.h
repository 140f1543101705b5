#pragma once

#include <QString>

namespace orvane {

// Text functions for forwarding a message without giving away who first
// sent it. Pure functions; nothing forwards with them yet.
namespace SenderPrivacy {

// Every exact occurrence of the address becomes "[sender hidden]"; then a
// "From:" line naming the address in another letter case becomes
// "From: [sender hidden]" up to the address and its closing ">". An empty
// address hides nothing.
QString redactSenderInForward(const QString &body, const QString &senderEmail);

// "local+fwdN@domain", N a stable number from the lower-cased address; an
// address that is not one local part, one "@" and a domain comes back as
// given.
QString maskedForwardAddress(const QString &address);

// The djb2 hash of the bytes, modulo 2^32.
quint32 djb2(const QByteArray &bytes);

} // namespace SenderPrivacy

} // namespace orvane

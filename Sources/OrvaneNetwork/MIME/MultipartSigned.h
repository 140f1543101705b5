#pragma once

#include <QByteArray>

#include <optional>

namespace orvane {

// The two halves of an OpenPGP multipart/signed message (RFC 3156): the
// signed entity exactly as its signature covers it, and the signature.
struct MultipartSignedParts {
    // The first body part, its MIME header fields and its body, up to but
    // not including the line end before the next delimiter, every line
    // ending in CR LF (the canonical form the signer hashed).
    QByteArray signedEntity;
    // The application/pgp-signature part's content, transfer encoding undone.
    QByteArray signature;
};

// The halves of a whole message source whose top-level type is
// multipart/signed with the application/pgp-signature protocol; none for
// any other message, or one missing either half.
std::optional<MultipartSignedParts> multipartSignedParts(const QByteArray &source);

} // namespace orvane

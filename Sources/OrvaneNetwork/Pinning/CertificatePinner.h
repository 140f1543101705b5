#pragma once

#include "OrvaneNetwork/Pinning/PinSet.h"
#include "OrvaneNetwork/Pinning/ServerTrust.h"

#include "OrvaneCore/Foundation/DateProvider.h"

#include <QByteArrayView>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include "OrvaneCore/Async/Task.h"

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace orvane {

class PinningSessionDelegate;

// Pins the public keys of the Google and Microsoft hosts that the web mail
// clients talk to. A session with the pinner's delegate installed has every
// TLS connection judged right after its handshake: the normal verification
// must have passed, and for a pinned host one certificate of the verified
// chain (leaf, intermediate or root) must carry one of the host's pins.
//
// The pin list only grows (addPins) and is guarded by a lock, so one pinner
// may serve several sessions on several threads. Create it with create():
// the delegates and the remote refresh (fetchRemotePins, HTTP/RemotePins.h)
// keep it alive.
class CertificatePinner : public std::enable_shared_from_this<CertificatePinner> {
public:
    // The hosts of the built-in sets.
    static const QString &googleSignInHost();
    static const QString &googleTokenHost();
    static const QString &gmailAPIHost();
    static const QString &microsoftSignInHost();
    static const QString &microsoftGraphHost();

    // The accepted key digests of the two providers' certification
    // authorities (the ones whose published certificates are at hand; see
    // CertificatePinner.cpp for where each comes from).
    static const QStringList &googleAcceptedHashes();
    static const QStringList &microsoftAcceptedHashes();

    static const PinSet &googlePins();
    static const PinSet &googleAPIPins();
    static const PinSet &gmailAPIPins();
    static const PinSet &microsoftPins();
    static const PinSet &microsoftGraphPins();
    // The five sets above, in that order.
    static const QList<PinSet> &defaultPinSets();

    static std::shared_ptr<CertificatePinner> create(QList<PinSet> pinSets = defaultPinSets(), bool enforced = true,
                                                     bool allowUnpinnedHosts = true);
    ~CertificatePinner();
    CertificatePinner(const CertificatePinner &) = delete;
    CertificatePinner &operator=(const CertificatePinner &) = delete;

    bool enforcementEnabled() const { return m_enforcementEnabled; }
    bool allowUnpinnedHosts() const { return m_allowUnpinnedHosts; }

    // Installs a new delegate bound to this pinner on `session`: each of the
    // session's TLS connections is then judged by validate() as soon as its
    // handshake succeeds and, when refused, aborted before any byte of the
    // request is sent. The session owns the delegate; the delegate keeps the
    // pinner alive.
    PinningSessionDelegate *sessionDelegate(QNetworkAccessManager *session);

    // Whether to go on with a connection to `host` after its handshake.
    // Posts orvCertPinFallback with the host just before refusing a pinned
    // host whose chain carries none of its pins.
    bool validate(const ServerTrust &trust, const QString &host) const;

    bool isHostPinned(const QString &host) const;
    // Appends sets; a host's pins are the union over every set that matches it.
    void addPins(const QList<PinSet> &pinSets);

    // The pin of one certificate (DER): the base64 SHA-256 of its DER
    // SubjectPublicKeyInfo, whatever the key's algorithm and size. None, with
    // a debug line saying why, when the key cannot be read or encoded.
    static std::optional<QString> publicKeyHash(QByteArrayView certificateDer);

    // Logs the pinned authorities (PinExpiry::knownExpiries()) that have
    // expired or expire within 30 days.
    void checkExpiryWarnings(const DateProvider &clock = SystemDateProvider::shared()) const;

private:
    struct Passkey {};

public:
    CertificatePinner(Passkey, QList<PinSet> pinSets, bool enforced, bool allowUnpinnedHosts);

private:
    // The sets in force, in the order added; appended to, never changed.
    class PinStore {
    public:
        explicit PinStore(QList<PinSet> sets) : m_storage(std::move(sets)) {}
        QSet<QString> pins(const QString &host) const;
        void append(const QList<PinSet> &sets);

    private:
        mutable QMutex m_mutex;
        QList<PinSet> m_storage;
    };

    // The pins of the verified chain, leaf first; certificates without one
    // are left out.
    static QStringList extractPublicKeyHashes(const QList<QByteArray> &chain);

    PinStore m_pinStore;
    const bool m_enforcementEnabled;
    const bool m_allowUnpinnedHosts;
};

} // namespace orvane

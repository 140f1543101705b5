#include "OrvaneNetwork/Pinning/ServerTrust.h"

#include "OrvaneNetwork/SMIME/OpenSSLHandles.h"

#include <QHostAddress>

#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace orvane {

namespace {

struct StoreContextFree {
    void operator()(X509_STORE_CTX *context) const { X509_STORE_CTX_free(context); }
};

QByteArray derOf(X509 *certificate)
{
    unsigned char *buffer = nullptr;
    const int length = i2d_X509(certificate, &buffer);
    if (length <= 0)
        return {};
    QByteArray der(reinterpret_cast<const char *>(buffer), length);
    OPENSSL_free(buffer);
    return der;
}

} // namespace

std::optional<QList<QByteArray>> ServerTrust::evaluate(const QString &host) const
{
    using namespace orvane::smime;
    if (peerCertificateChain.isEmpty() || host.isEmpty())
        return std::nullopt;
    const X509Ptr leaf = certificateFromDer(peerCertificateChain.first().toDer());
    if (!leaf)
        return std::nullopt;

    const StorePtr store(X509_STORE_new());
    if (!store || X509_STORE_set_default_paths(store.get()) != 1)
        return std::nullopt;
    for (const QSslCertificate &anchor : additionalAnchors) {
        if (const X509Ptr certificate = certificateFromDer(anchor.toDer()))
            X509_STORE_add_cert(store.get(), certificate.get()); // a duplicate is no error worth stopping for
    }
    ERR_clear_error();

    const X509StackPtr untrusted(sk_X509_new_null());
    if (!untrusted)
        return std::nullopt;
    for (qsizetype i = 1; i < peerCertificateChain.size(); ++i) {
        X509Ptr certificate = certificateFromDer(peerCertificateChain.at(i).toDer());
        if (certificate && sk_X509_push(untrusted.get(), certificate.get()) > 0)
            certificate.release();
    }

    const std::unique_ptr<X509_STORE_CTX, StoreContextFree> context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.get()) != 1)
        return std::nullopt;
    // The purpose and trust settings of a TLS client judging its server.
    X509_STORE_CTX_set_default(context.get(), "ssl_server");
    X509_VERIFY_PARAM *parameters = X509_STORE_CTX_get0_param(context.get());
    const QHostAddress address(host);
    const QByteArray name = host.toUtf8();
    const int named = address.isNull() ? X509_VERIFY_PARAM_set1_host(parameters, name.constData(), size_t(name.size()))
                                       : X509_VERIFY_PARAM_set1_ip_asc(parameters, name.constData());
    if (named != 1)
        return std::nullopt;

    const int verified = X509_verify_cert(context.get());
    ERR_clear_error();
    if (verified != 1)
        return std::nullopt;

    const X509StackPtr chain(X509_STORE_CTX_get1_chain(context.get()));
    if (!chain)
        return std::nullopt;
    QList<QByteArray> result;
    for (int i = 0; i < sk_X509_num(chain.get()); ++i)
        result.append(derOf(sk_X509_value(chain.get(), i)));
    return result;
}

} // namespace orvane

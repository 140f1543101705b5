#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>

// Owning handles for the OpenSSL objects of the S/MIME code, so that every
// object is released on every path, the failing ones included.
namespace orvane::smime {

struct BioFree {
    void operator()(BIO *bio) const { BIO_free_all(bio); }
};
struct X509Free {
    void operator()(X509 *x) const { X509_free(x); }
};
struct KeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct CMSFree {
    void operator()(CMS_ContentInfo *cms) const { CMS_ContentInfo_free(cms); }
};
struct StoreFree {
    void operator()(X509_STORE *store) const { X509_STORE_free(store); }
};
struct X509StackFree {
    void operator()(STACK_OF(X509) *stack) const { sk_X509_pop_free(stack, X509_free); }
};

using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CMSPtr = std::unique_ptr<CMS_ContentInfo, CMSFree>;
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;

// A read-only memory BIO over `bytes`, which must outlive it. Zero bytes are
// fine: the BIO then reads as empty.
inline BioPtr readBio(QByteArrayView bytes)
{
    static const char empty = 0;
    return BioPtr(BIO_new_mem_buf(bytes.isEmpty() ? &empty : bytes.data(), int(bytes.size())));
}

inline BioPtr writeBio()
{
    return BioPtr(BIO_new(BIO_s_mem()));
}

inline QByteArray bioContents(BIO *bio)
{
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? QByteArray(data, length) : QByteArray();
}

inline X509Ptr certificateFromDer(QByteArrayView der)
{
    const auto *p = reinterpret_cast<const unsigned char *>(der.data());
    return X509Ptr(d2i_X509(nullptr, &p, long(der.size())));
}

// The oldest error left on this thread's OpenSSL queue as a status: the packed
// library and reason code, which fits a positive 32-bit number. The queue is
// emptied. `fallback` stands in when OpenSSL recorded nothing.
inline int32_t takeOpenSSLStatus(int32_t fallback)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    return code == 0 ? fallback : int32_t(code & 0x7FFFFFFF);
}

} // namespace orvane::smime

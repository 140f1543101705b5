#include "OrvaneData/Database/CipherProvider.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

// SQLCipher's own allocator: whatever provider is registered, SQLCipher's
// shutdown frees it with the matching sqlcipher_free.
extern "C" void *sqlcipher_malloc(sqlite3_uint64 size);

namespace orvane {

namespace {

// SQLCipher's codes for the HMAC's digest (SQLCIPHER_HMAC_SHA1/256/512),
// and the names OpenSSL knows them by.
constexpr int kCipherHmacDigestCount = 3;
const char *const kCipherHmacDigestNames[kCipherHmacDigestCount] = {"SHA1", "SHA256", "SHA512"};
constexpr size_t kCipherHmacSizes[kCipherHmacDigestCount] = {20, 32, 64};

// Fetched once at installation and kept for the process's life: pages are
// read and written through them until the last connection closes.
EVP_CIPHER *g_cipherAes256Cbc = nullptr;
EVP_MAC *g_cipherHmac = nullptr;
sqlcipher_provider *g_cipherInstalled = nullptr;
const sqlcipher_provider *g_cipherReplaced = nullptr;

// Set by an exit handler that runs before OpenSSL's own clean-up: a thread
// that ends after that leaves its contexts to the process's end rather than
// hand them to a torn-down library.
std::atomic<bool> g_cipherProcessEnding{false};

// Each thread's reusable contexts. The cipher context keeps the fetched AES
// and its no-padding setting and is given each page's key and iv; each HMAC
// context keeps its digest and is given each page's key. Every use keys the
// context afresh, so nothing of one page or connection carries to the next.
struct CipherThreadContexts {
    EVP_CIPHER_CTX *cipher = nullptr;
    EVP_MAC_CTX *hmac[kCipherHmacDigestCount] = {};

    ~CipherThreadContexts()
    {
        if (g_cipherProcessEnding.load(std::memory_order_acquire))
            return;
        EVP_CIPHER_CTX_free(cipher);
        for (EVP_MAC_CTX *context : hmac)
            EVP_MAC_CTX_free(context);
    }
};

thread_local CipherThreadContexts t_cipherContexts;

EVP_MAC_CTX *cipherHmacContext(int algorithm)
{
    EVP_MAC_CTX *&context = t_cipherContexts.hmac[algorithm];
    if (context != nullptr)
        return context;
    EVP_MAC_CTX *fresh = EVP_MAC_CTX_new(g_cipherHmac);
    if (fresh == nullptr)
        return nullptr;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST,
                                         const_cast<char *>(kCipherHmacDigestNames[algorithm]), 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_CTX_set_params(fresh, params) != 1) {
        EVP_MAC_CTX_free(fresh);
        return nullptr;
    }
    context = fresh;
    return context;
}

// HMAC of `in` then `in2` (when given) under the digest SQLCipher names.
int cipherProviderHmac(void *, int algorithm, const unsigned char *hmacKey, int keySize, const unsigned char *in,
                       int inSize, const unsigned char *in2, int in2Size, unsigned char *out)
{
    // A null key would have OpenSSL reuse the context's last one.
    if (in == nullptr || hmacKey == nullptr || algorithm < 0 || algorithm >= kCipherHmacDigestCount)
        return SQLITE_ERROR;
    EVP_MAC_CTX *context = cipherHmacContext(algorithm);
    if (context == nullptr)
        return SQLITE_ERROR;
    size_t written = 0;
    if (EVP_MAC_init(context, hmacKey, size_t(keySize), nullptr) != 1
        || EVP_MAC_update(context, in, size_t(inSize)) != 1
        || (in2 != nullptr && EVP_MAC_update(context, in2, size_t(in2Size)) != 1)
        || EVP_MAC_final(context, out, &written, kCipherHmacSizes[algorithm]) != 1)
        return SQLITE_ERROR;
    return SQLITE_OK;
}

// AES-256-CBC without padding; `mode` is SQLCipher's 1 to encrypt, 0 to
// decrypt, as OpenSSL takes it.
int cipherProviderCipher(void *, int mode, const unsigned char *key, int, const unsigned char *iv,
                         const unsigned char *in, int inSize, unsigned char *out)
{
    EVP_CIPHER_CTX *&context = t_cipherContexts.cipher;
    if (context == nullptr) {
        EVP_CIPHER_CTX *fresh = EVP_CIPHER_CTX_new();
        if (fresh == nullptr)
            return SQLITE_ERROR;
        if (EVP_CipherInit_ex2(fresh, g_cipherAes256Cbc, nullptr, nullptr, mode, nullptr) != 1
            || EVP_CIPHER_CTX_set_padding(fresh, 0) != 1) {
            EVP_CIPHER_CTX_free(fresh);
            return SQLITE_ERROR;
        }
        context = fresh;
    }
    int written = 0;
    int tail = 0;
    if (EVP_CipherInit_ex2(context, nullptr, key, iv, mode, nullptr) != 1
        || EVP_CipherUpdate(context, out, &written, in, inSize) != 1
        || EVP_CipherFinal_ex(context, out + written, &tail) != 1 || written + tail != inSize)
        return SQLITE_ERROR;
    return SQLITE_OK;
}

void cipherProviderProcessEnding()
{
    g_cipherProcessEnding.store(true, std::memory_order_release);
}

void registerCipherProvider()
{
    // SQLCipher registers its OpenSSL provider as it initialises.
    if (sqlite3_initialize() != SQLITE_OK)
        return;
    const sqlcipher_provider *current = sqlcipher_get_provider();
    if (current == nullptr || current->get_provider_name == nullptr
        || std::strcmp(current->get_provider_name(nullptr), "openssl") != 0)
        return;
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    EVP_MAC *hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    auto *provider = cipher != nullptr && hmac != nullptr
                         ? static_cast<sqlcipher_provider *>(sqlcipher_malloc(sizeof(sqlcipher_provider)))
                         : nullptr;
    if (provider == nullptr) {
        EVP_CIPHER_free(cipher);
        EVP_MAC_free(hmac);
        return;
    }
    g_cipherAes256Cbc = cipher;
    g_cipherHmac = hmac;
    // The fetches above have set up OpenSSL and its exit handler; this one,
    // registered after it, runs before it.
    std::atexit(cipherProviderProcessEnding);

    *provider = *current;
    provider->hmac = cipherProviderHmac;
    provider->cipher = cipherProviderCipher;
    provider->next = nullptr;
    if (sqlcipher_register_provider(provider) != SQLITE_OK)
        return;
    g_cipherReplaced = current;
    g_cipherInstalled = provider;
}

} // namespace

void installCipherProvider()
{
    static std::once_flag once;
    std::call_once(once, registerCipherProvider);
}

const sqlcipher_provider *installedCipherProvider()
{
    return g_cipherInstalled;
}

const sqlcipher_provider *replacedCipherProvider()
{
    return g_cipherReplaced;
}

} // namespace orvane

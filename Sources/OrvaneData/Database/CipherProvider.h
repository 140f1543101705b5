#pragma once

// SQLCipher's table of cryptographic functions. It must match
// `struct sqlcipher_provider` in the pinned amalgamation
// (third_party/sqlcipher/sqlite3.c, fixed by scripts/fetch-sqlcipher's
// digest) field for field: SQLCipher calls through it by position, and its
// header does not declare it. Update both together if the amalgamation moves.
extern "C" {
typedef struct sqlcipher_provider sqlcipher_provider;
struct sqlcipher_provider {
    int (*init)(void);
    void (*shutdown)(void);
    const char *(*get_provider_name)(void *ctx);
    int (*add_random)(void *ctx, const void *buffer, int length);
    int (*random)(void *ctx, void *buffer, int length);
    int (*hmac)(void *ctx, int algorithm, const unsigned char *hmac_key, int key_sz, const unsigned char *in,
                int in_sz, const unsigned char *in2, int in2_sz, unsigned char *out);
    int (*kdf)(void *ctx, int algorithm, const unsigned char *pass, int pass_sz, const unsigned char *salt,
               int salt_sz, int workfactor, int key_sz, unsigned char *key);
    int (*cipher)(void *ctx, int mode, const unsigned char *key, int key_sz, const unsigned char *iv,
                  const unsigned char *in, int in_sz, unsigned char *out);
    const char *(*get_cipher)(void *ctx);
    int (*get_key_sz)(void *ctx);
    int (*get_iv_sz)(void *ctx);
    int (*get_block_sz)(void *ctx);
    int (*get_hmac_sz)(void *ctx, int algorithm);
    int (*ctx_init)(void **ctx);
    int (*ctx_free)(void **ctx);
    int (*fips_status)(void *ctx);
    const char *(*get_provider_version)(void *ctx);
    sqlcipher_provider *next;
};

int sqlcipher_register_provider(sqlcipher_provider *provider);
sqlcipher_provider *sqlcipher_get_provider(void);
}

namespace orvane {

// Makes every database keyed from now on encrypt and authenticate its pages
// with algorithm objects fetched once, in place of SQLCipher's OpenSSL
// functions, which look AES and HMAC up again in OpenSSL's tables for every
// page. The computation is the same, so files read and write as before.
// Runs once per process; any thread may call it any number of times. If
// SQLCipher is not on OpenSSL or a fetch fails, SQLCipher's own stay.
void installCipherProvider();

// Ours once installed, else null.
const sqlcipher_provider *installedCipherProvider();

// The provider ours took over from (SQLCipher's OpenSSL one), else null.
const sqlcipher_provider *replacedCipherProvider();

} // namespace orvane

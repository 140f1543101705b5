/*
 * orvane-sqlcipher [--hex|--raw] [--plaintext] DATABASE SQL...
 *
 * Reads the key from standard input and runs each SQL argument against
 * DATABASE, printing rows as tab-separated values (NULL as an empty field).
 *
 *   --hex        the key on stdin is hexadecimal text (whitespace ignored);
 *                its bytes are the passphrase. This is the default when the
 *                input is 64 hex digits.
 *   --raw        the key is the bytes on stdin as they are (a trailing newline
 *                is dropped).
 *   --plaintext  do not key the database (for unencrypted files).
 *
 * Exit status: 0 on success, 1 on an SQL error, 2 on a usage error.
 */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sqlite3.h"

static int hexValue(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = tolower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

static size_t readAll(unsigned char *buffer, size_t capacity)
{
    size_t total = 0;
    size_t n;
    while (total < capacity && (n = fread(buffer + total, 1, capacity - total, stdin)) > 0)
        total += n;
    return total;
}

/* Decodes hex text in place; returns the byte count or -1. */
static long decodeHex(unsigned char *buffer, size_t length)
{
    size_t out = 0;
    int high = -1;
    for (size_t i = 0; i < length; ++i) {
        if (isspace(buffer[i]))
            continue;
        int v = hexValue(buffer[i]);
        if (v < 0)
            return -1;
        if (high < 0) {
            high = v;
        } else {
            buffer[out++] = (unsigned char)((high << 4) | v);
            high = -1;
        }
    }
    return high < 0 ? (long)out : -1;
}

static int looksLikeHexKey(const unsigned char *buffer, size_t length)
{
    size_t digits = 0;
    for (size_t i = 0; i < length; ++i) {
        if (isspace(buffer[i]))
            continue;
        if (hexValue(buffer[i]) < 0)
            return 0;
        ++digits;
    }
    return digits == 64;
}

static int printRow(void *unused, int columns, char **values, char **names)
{
    (void)unused;
    (void)names;
    for (int i = 0; i < columns; ++i) {
        if (i > 0)
            fputc('\t', stdout);
        if (values[i])
            fputs(values[i], stdout);
    }
    fputc('\n', stdout);
    return 0;
}

int main(int argc, char **argv)
{
    enum { AUTO, HEX, RAW, NONE } mode = AUTO;
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        if (strcmp(argv[i], "--hex") == 0)
            mode = HEX;
        else if (strcmp(argv[i], "--raw") == 0)
            mode = RAW;
        else if (strcmp(argv[i], "--plaintext") == 0)
            mode = NONE;
        else {
            fprintf(stderr, "orvane-sqlcipher: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (argc - i < 2) {
        fprintf(stderr, "usage: orvane-sqlcipher [--hex|--raw|--plaintext] DATABASE SQL...\n");
        return 2;
    }
    const char *path = argv[i++];

    unsigned char key[4096];
    long keyLength = 0;
    if (mode != NONE) {
        size_t length = readAll(key, sizeof key);
        if (mode == AUTO)
            mode = looksLikeHexKey(key, length) ? HEX : RAW;
        if (mode == HEX) {
            keyLength = decodeHex(key, length);
            if (keyLength < 0) {
                fprintf(stderr, "orvane-sqlcipher: the key is not hexadecimal\n");
                return 2;
            }
        } else {
            if (length > 0 && key[length - 1] == '\n')
                --length;
            keyLength = (long)length;
        }
        if (keyLength == 0) {
            fprintf(stderr, "orvane-sqlcipher: no key on standard input\n");
            return 2;
        }
    }

    sqlite3 *db = NULL;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) {
        fprintf(stderr, "orvane-sqlcipher: %s\n", db ? sqlite3_errmsg(db) : "cannot open");
        sqlite3_close(db);
        return 1;
    }
    if (mode != NONE) {
        int rc = sqlite3_key(db, key, (int)keyLength);
        memset(key, 0, sizeof key);
        if (rc != SQLITE_OK) {
            fprintf(stderr, "orvane-sqlcipher: %s\n", sqlite3_errmsg(db));
            sqlite3_close(db);
            return 1;
        }
    }
    for (; i < argc; ++i) {
        char *error = NULL;
        if (sqlite3_exec(db, argv[i], printRow, NULL, &error) != SQLITE_OK) {
            fprintf(stderr, "orvane-sqlcipher: %s\n", error ? error : sqlite3_errmsg(db));
            sqlite3_free(error);
            sqlite3_close(db);
            return 1;
        }
    }
    sqlite3_close(db);
    return 0;
}

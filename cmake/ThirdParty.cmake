# Third-party code compiled from source: the SQLCipher amalgamation (fetched
# and verified by scripts/fetch-sqlcipher) and llhttp from Debian's node-llhttp.

set(ORVANE_SQLCIPHER_DIR ${CMAKE_SOURCE_DIR}/third_party/sqlcipher)
if(NOT EXISTS ${ORVANE_SQLCIPHER_DIR}/sqlite3.c)
  message(FATAL_ERROR "SQLCipher amalgamation missing: run scripts/setup first")
endif()

add_library(sqlcipher STATIC ${ORVANE_SQLCIPHER_DIR}/sqlite3.c)
target_include_directories(sqlcipher SYSTEM PUBLIC ${ORVANE_SQLCIPHER_DIR})
# SQLITE_HAS_CODEC is needed by every user of sqlite3.h, for sqlite3_key().
target_compile_definitions(sqlcipher
  PUBLIC SQLITE_HAS_CODEC
  PRIVATE
    SQLCIPHER_CRYPTO_OPENSSL
    SQLITE_ENABLE_FTS5
    SQLITE_THREADSAFE=1
    SQLITE_TEMP_STORE=2
    SQLITE_EXTRA_INIT=sqlcipher_extra_init
    SQLITE_EXTRA_SHUTDOWN=sqlcipher_extra_shutdown
    SQLITE_DEFAULT_WAL_SYNCHRONOUS=1
    _GNU_SOURCE)
target_compile_options(sqlcipher PRIVATE -include stdint.h -w)
# The sanitizers check our code, and what it hands the library, as they do
# with the system's libraries: instrumenting the amalgamation itself (one
# 270,000-line file, which everything else waits for) took two minutes of
# the sanitizer build. It stays optimised there too, unlike the rest of that
# build: every read and write of the suites runs through it, and unoptimised
# it made the store's suites half as slow again.
if(ORVANE_SANITIZE)
  target_compile_options(sqlcipher PRIVATE -fno-sanitize=all -O2)
endif()
target_link_libraries(sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)
find_package(Threads REQUIRED)

set(ORVANE_LLHTTP_DIR /usr/share/llhttp)
file(GLOB ORVANE_LLHTTP_SOURCES ${ORVANE_LLHTTP_DIR}/*.c)
if(NOT ORVANE_LLHTTP_SOURCES)
  message(FATAL_ERROR "llhttp sources missing: install node-llhttp (scripts/setup)")
endif()
add_library(llhttp STATIC ${ORVANE_LLHTTP_SOURCES})
target_include_directories(llhttp SYSTEM PUBLIC /usr/share/include/llhttp)
target_compile_options(llhttp PRIVATE -w)

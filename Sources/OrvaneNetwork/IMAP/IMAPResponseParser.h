#pragma once

#include "OrvaneNetwork/IMAP/IMAPTypes.h"
#include "OrvaneNetwork/IMAP/IMAPValue.h"

#include <QByteArrayView>

#include <optional>

namespace orvane::imap {

// Turns the untagged lines of a finished command into typed values. Pure and
// total: every function takes any bytes, never throws, and skips what it
// cannot read. Numbers are read with an overflow check; nothing is expanded or
// allocated by a count the server announced.
struct IMAPResponseParser {
    // The status of a completion text by its first word, case-sensitively:
    // OK, NO, BAD, BYE, else untagged.
    static IMAPResponse::Status parseResponseStatus(QStringView text);

    // The tokens of every CAPABILITY line.
    static IMAPCapabilities parseCapabilities(const QList<QByteArray> &lines);
    // The tokens of a "[CAPABILITY ...]" response code that opens the text of
    // a completion ("OK [CAPABILITY IMAP4rev1 IDLE] Logged in"), if there is one.
    static std::optional<IMAPCapabilities> parseCapabilityCode(QStringView completionText);

    // The counters of a SELECT or EXAMINE answer.
    static FolderStatus parseFolderStatus(const QList<QByteArray> &lines);
    // The number a status line carries: the first whole integer among its
    // blank-separated words, else the first in its first [...] group, else 0.
    static qint64 extractNumber(QByteArrayView line);

    // The folders of the LIST lines, in order, read as IMAP syntax: quoted
    // names lose their escapes, literal names are read whole, and names are
    // decoded from modified UTF-7. A line that does not read is skipped.
    static QList<IMAPFolderInfo> parseListResponse(const QList<QByteArray> &lines);
    // One LIST line (without its "* "), read the same way; none when it is
    // no LIST line or does not read.
    static std::optional<IMAPFolderInfo> parseListLine(QByteArrayView line);

    // One result per "<n> FETCH" line; lines in between belong to the block
    // before them.
    static QList<IMAPFetchResult> parseFetchResponse(const QList<QByteArray> &lines);

    // The item list of one FETCH response ("12 FETCH (UID 4 FLAGS () ...)",
    // the rawData of an IMAPFetchResult), read as IMAP syntax so that each
    // item is found by its name whatever the server's order and whatever
    // strings and literals hold; read its items with IMAPValue::item(). Null
    // when the text is no FETCH response or does not read; `reading` then
    // tells why. The response must outlive the values.
    static IMAPValue fetchItems(QByteArrayView response, IMAPValue::Reading *reading = nullptr,
                                IMAPValue::Budget budget = {});

    // The words after "SEARCH" on every SEARCH line, unchecked, in order.
    static QStringList parseSearchResponse(const QList<QByteArray> &lines);

    // A decimal number of ASCII digits (with an optional sign) that fits 64
    // bits; empty otherwise.
    static std::optional<qint64> parseInteger(QByteArrayView digits);
};

} // namespace orvane::imap

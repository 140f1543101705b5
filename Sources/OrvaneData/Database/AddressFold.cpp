#include "OrvaneData/Database/AddressFold.h"

#include "OrvaneCore/Mail/EmailAddress.h"
#include "OrvaneData/Database/SQLiteError.h"

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

namespace orvane {

namespace {

void foldAddress(sqlite3_context *context, int, sqlite3_value **arguments)
{
    const int type = sqlite3_value_type(arguments[0]);
    if (type == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(arguments[0]));
    const int size = sqlite3_value_bytes(arguments[0]);
    if (text == nullptr) {
        sqlite3_result_error_nomem(context);
        return;
    }
    // Most addresses are ASCII, most of them stored small already: those
    // are answered as they are, the other ASCII ones folded in place.
    bool ascii = true;
    bool capitals = false;
    for (int i = 0; i < size && ascii; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        ascii = c < 0x80;
        capitals = capitals || (c >= 'A' && c <= 'Z');
    }
    if (ascii && !capitals && type == SQLITE_TEXT) {
        sqlite3_result_value(context, arguments[0]);
        return;
    }
    QByteArray folded;
    if (ascii) {
        folded = QByteArray(text, size);
        for (char &c : folded)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
    } else {
        folded = foldedAddress(QString::fromUtf8(text, size)).toUtf8();
    }
    sqlite3_result_text(context, folded.constData(), int(folded.size()), SQLITE_TRANSIENT);
}

} // namespace

void installAddressFold(sqlite3 *db)
{
    const int rc = sqlite3_create_function_v2(db, "orvane_fold_address", 1,
                                              SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                              foldAddress, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw SQLiteError::fromConnection(db, rc);
}

} // namespace orvane

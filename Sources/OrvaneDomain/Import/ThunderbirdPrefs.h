#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

namespace orvane {

// Reads the `user_pref("key", value);` lines of a Thunderbird prefs.js as
// its bytes arrive, in pieces of any size. String values are unescaped,
// numbers and booleans kept as written; a later line for a key replaces an
// earlier one. Lines that are not one complete user_pref statement
// (comments, other statements, damaged lines) are passed over, and so is a
// line longer than maximumLineLength, whose bytes are not kept.
class ThunderbirdPrefsReader {
public:
    static constexpr qsizetype maximumLineLength = 1 << 20;

    void feed(QByteArrayView bytes);
    // Takes the last line when it has no line break; answers every value.
    QHash<QString, QString> finish();

    // One line without its line break; false when it is not a user_pref.
    static bool parseLine(QByteArrayView line, QString &key, QString &value);

private:
    void takeLine();

    QByteArray m_line;
    bool m_overlong = false;
    QHash<QString, QString> m_values;
};

} // namespace orvane

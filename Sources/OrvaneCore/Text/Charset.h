#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QMetaType>
#include <QString>
#include <QStringView>

#include <optional>

namespace orvane {

// The character set a piece of mail text is declared in, resolved once from
// its name. One layer for every reader of mail text: body parts, encoded
// words and RFC 2231 parameter values all come through here, so a charset
// that one of them can read the others can read too.
//
// UTF-8, ISO 8859-1 and US-ASCII are converted by Qt; everything else goes
// through the system's iconv. ISO 8859-1 is read as senders mean it: its
// C1 control range (0x80 to 0x9F), which no mail text uses as controls,
// holds the characters Windows-1252 puts there (curly quotes, dashes, the
// euro sign), as a Windows mailer that labels its text ISO 8859-1 wrote it.
// ISO-2022-JP is read with the NEC and IBM extensions of its JIS X 0208 set
// (circled digits, Roman numerals) that Windows mailers put in it. A few names are mapped to the superset that
// senders really use under that name (GB2312 to GB18030, Big5 to Big5-HKSCS,
// Shift_JIS to Windows-31J, EUC-KR and ks_c_5601-1987 to CP949): bytes valid
// in the declared set read the same, and the common extensions no longer
// fail the whole text.
class Charset {
public:
    enum class Kind { utf8, latin1, ascii, converter };

    Charset() = default; // UTF-8

    static Charset utf8() { return {}; }
    static Charset latin1() { return Charset(Kind::latin1, {}); }
    static Charset ascii() { return Charset(Kind::ascii, {}); }

    // The charset a declared name stands for, compared without case and with
    // surrounding blanks and quotes ignored; none when no converter knows it.
    // A name that could steer the converter ("utf-8//IGNORE") is unknown.
    static std::optional<Charset> fromName(QStringView name);
    // fromName, and UTF-8 for a name nobody knows.
    static Charset fromNameOrUtf8(QStringView name);

    Kind kind() const { return m_kind; }
    // The converter's name for this charset ("UTF-8", "CP1252", "GB18030").
    QByteArray converterName() const;

    // The bytes as text, or none when they are not valid in this charset.
    // Strict on purpose: a failure must be visible so that callers can fall
    // back to another reading instead of showing mojibake.
    std::optional<QString> decode(QByteArrayView bytes) const;
    // The bytes as text in this charset whatever they hold: each sequence
    // not valid in it becomes U+FFFD, so a text with one damaged character
    // keeps all the others.
    QString decodeLossy(QByteArrayView bytes) const;

    bool operator==(const Charset &other) const = default;

private:
    Charset(Kind kind, QByteArray converter) : m_kind(kind), m_converter(std::move(converter)) {}

    Kind m_kind = Kind::utf8;
    QByteArray m_converter; // only for Kind::converter
};

namespace TextDecoding {

// Strict UTF-8; a leading byte-order mark stays a character.
std::optional<QString> strictUtf8(QByteArrayView bytes);
// UTF-8 with every invalid sequence replaced by U+FFFD: damaged text beats
// no text.
QString lossyUtf8(QByteArrayView bytes);
// UTF-8 where the bytes are valid UTF-8, else one character per byte
// (ISO 8859-1, its C1 range read as Windows-1252): how header fields and
// undeclared 8-bit text are read.
QString utf8OrLatin1(QByteArrayView bytes);
// One character per byte: ISO 8859-1 with the C1 range read as Windows-1252
// reads it (the five bytes Windows-1252 leaves unassigned stay C1 controls).
QString latin1(QByteArrayView bytes);
// Whether the bytes hold at least one well-formed UTF-8 sequence of two or
// more bytes: text that does was written in UTF-8, whatever else it holds.
bool hasUtf8Sequence(QByteArrayView bytes);
// True when every byte is below 0x80.
bool isAscii(QByteArrayView bytes);

} // namespace TextDecoding
} // namespace orvane

Q_DECLARE_METATYPE(orvane::Charset)

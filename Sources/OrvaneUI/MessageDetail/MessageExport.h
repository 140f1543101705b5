#pragma once

#include "OrvaneData/Records/Message.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace orvane {

// A stored message as one Internet-message file (.eml), and the names the
// save dialogs propose. The text carries the record's values as stored, with
// two exceptions that keep a stored value from reshaping the file: control
// characters (CR and LF among them) in a header value become a blank, and a
// display name holding RFC 5322 specials is written as a quoted string.
namespace MessageExport {

// The whole file: headers, MIME-Version and either a multipart/alternative
// body (text/plain when a plain body is stored, then text/html) or a plain
// one. `zone` is the zone of the Date line; `boundary` is fresh per call
// when not given.
QString emlText(const Message &message, const QTimeZone &zone = QTimeZone::systemTimeZone(),
                const std::optional<QString> &boundary = std::nullopt);

// "Tue, 05 Mar 2024 14:07:09 +0100": English names whatever the user's
// language, the offset as a sign and four digits.
QString rfc5322Date(const QDateTime &date, const QTimeZone &zone);

// `value` with every control character replaced by a blank.
QString headerValue(const QString &value);
// The display name as a header phrase: quoted (with \ and " escaped) when
// it holds a special.
QString displayNamePhrase(const QString &name);

// The subject ("email" when absent) with "/" and ":" turned to "-", control
// characters dropped and cut to 60 characters, then `extension`.
QString proposedFileName(const std::optional<QString> &subject, const QString &extension);

} // namespace MessageExport

// The files the pane has asked the user to place: each request waits under
// its number for the dialog's answer.
class PendingSaves {
public:
    enum class Kind { exportEML, bodySaveAs };
    struct Save {
        Kind kind;
        QByteArray data;
    };

    int add(Kind kind, QByteArray data);
    std::optional<Save> take(int request);

private:
    int m_next = 0;
    QHash<int, Save> m_saves;
};

} // namespace orvane

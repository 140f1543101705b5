#pragma once

#include <QRegularExpression>
#include <QStringView>

namespace orvane::text {

// Match options for a pattern tried at many places of one text. Qt checks
// the whole subject for valid UTF-16 at every match() call, so a loop of
// tries over a long text was quadratic in it (20,000 tries over 760 KB took
// 4.8 s, 5 ms without the check). The text is checked here once; a text
// that fails keeps Qt's check at every try, since the matcher must not be
// handed broken UTF-16 unchecked.
inline QRegularExpression::MatchOptions optionsForRepeatedTries(QStringView text,
                                                                QRegularExpression::MatchOptions options = {})
{
    if (text.isValidUtf16())
        options |= QRegularExpression::DontCheckSubjectStringMatchOption;
    return options;
}

} // namespace orvane::text

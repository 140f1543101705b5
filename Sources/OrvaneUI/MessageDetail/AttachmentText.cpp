#include "OrvaneUI/MessageDetail/AttachmentText.h"

#include "OrvaneCore/Text/DirectionControls.h"
#include "OrvaneDomain/Export/AttachmentSaver.h"

#include <QLocale>

#include <array>
#include <cmath>

using namespace Qt::StringLiterals;

namespace orvane::AttachmentText {

QString plainName(const QString &fileName)
{
    return text::withoutDirectionControls(AttachmentSaver::withControlsReplaced(fileName));
}

QString isolatedName(const QString &fileName)
{
    return text::isolatedForSentence(AttachmentSaver::withControlsReplaced(fileName));
}

QString sizeText(qint64 bytes)
{
    if (bytes == 0)
        return u"Zero KB"_s;
    const bool negative = bytes < 0;
    const double magnitude = std::abs(double(bytes));
    if (magnitude < 1000) {
        const QString number = QString::number(qint64(magnitude));
        return (negative ? u"-"_s : QString()) + number + (qint64(magnitude) == 1 ? u" byte"_s : u" bytes"_s);
    }
    struct Unit {
        const char16_t *name;
        int fractionDigits;
    };
    static constexpr std::array<Unit, 6> units{{
        {u"KB", 0}, {u"MB", 1}, {u"GB", 2}, {u"TB", 2}, {u"PB", 2}, {u"EB", 2},
    }};
    double value = magnitude / 1000.0;
    std::size_t unit = 0;
    for (;;) {
        const double scale = std::pow(10.0, units[unit].fractionDigits);
        const double rounded = std::round(value * scale) / scale;
        // 999,999 bytes round to 1,000 KB: that is shown as 1 MB.
        if (rounded < 1000.0 || unit + 1 == units.size()) {
            value = rounded;
            break;
        }
        value /= 1000.0;
        ++unit;
    }
    QString number = QString::number(value, 'f', units[unit].fractionDigits);
    if (number.contains(u'.')) {
        while (number.endsWith(u'0'))
            number.chop(1);
        if (number.endsWith(u'.'))
            number.chop(1);
    }
    return (negative ? u"-"_s : QString()) + number + u' ' + QString::fromUtf16(units[unit].name);
}

QString countText(qsizetype count)
{
    return QString::number(count) + u" Attachment"_s + (count == 1 ? QString() : u"s"_s);
}

QString alertText(const QString &message)
{
    static const QString prefix = u"Attachment download failed: "_s;
    return message.startsWith(prefix) ? message : prefix + message;
}

QString notSavedText(const QString &fileName, const QString &reason)
{
    return u"\u201c%1\u201d was not saved: %2"_s.arg(isolatedName(fileName), reason);
}

QString folderChooserMessage(qsizetype count)
{
    return u"Choose a folder to save %1 attachments"_s.arg(count);
}

QString folderChooserMessage(const QString &fileName)
{
    return u"Choose a folder to save \u201c%1\u201d"_s.arg(isolatedName(fileName));
}

} // namespace orvane::AttachmentText

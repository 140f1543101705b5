#include "OrvaneUI/ComposeWidgets/SpellHighlighter.h"

#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <hunspell/hunspell.hxx>

namespace orvane::ui {

namespace {

QString dictionaryBase(const QString &language, const QString &folder)
{
    const QString dir = folder.isEmpty() ? QStringLiteral("/usr/share/hunspell") : folder;
    QStringList candidates;
    if (!language.isEmpty())
        candidates << language;
    candidates << QLocale::system().name() << QStringLiteral("en_US");
    for (const QString &candidate : candidates) {
        const QString base = dir + QLatin1Char('/') + candidate;
        if (QFileInfo::exists(base + QStringLiteral(".aff")) && QFileInfo::exists(base + QStringLiteral(".dic")))
            return base;
    }
    return {};
}

} // namespace

SpellHighlighter::SpellHighlighter(QTextDocument *document, const QString &language, const QString &dictionaryFolder)
    : QSyntaxHighlighter(document)
{
    const QString base = dictionaryBase(language, dictionaryFolder);
    if (!base.isEmpty())
        m_speller = std::make_unique<Hunspell>(QFile::encodeName(base + QStringLiteral(".aff")).constData(),
                                               QFile::encodeName(base + QStringLiteral(".dic")).constData());
}

SpellHighlighter::~SpellHighlighter() = default;

bool SpellHighlighter::isMisspelled(const QString &word) const
{
    if (!m_speller)
        return false;
    const bool utf8 = QString::fromStdString(m_speller->get_dict_encoding()).compare(QLatin1String("UTF-8"),
                                                                                     Qt::CaseInsensitive)
                      == 0;
    const QByteArray encoded = utf8 ? word.toUtf8() : word.toLatin1();
    return !m_speller->spell(encoded.toStdString());
}

QTextCharFormat SpellHighlighter::misspelledFormat()
{
    // Qt Quick's text renderer draws no wavy spell-check underline and no
    // underline colour: an underline over a light red tint stands in.
    QTextCharFormat format;
    format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    format.setUnderlineColor(QColor(0xd7, 0x26, 0x1e));
    format.setBackground(QColor(0xd7, 0x26, 0x1e, 40));
    return format;
}

void SpellHighlighter::highlightBlock(const QString &text)
{
    if (!m_speller)
        return;
    // Words of letters, with inner apostrophes ("don't").
    static const QRegularExpression words(QStringLiteral("[\\p{L}]+(?:['\u2019][\\p{L}]+)*"));
    const QTextCharFormat misspelled = misspelledFormat();
    for (auto it = words.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (isMisspelled(match.captured()))
            setFormat(int(match.capturedStart()), int(match.capturedLength()), misspelled);
    }
}

} // namespace orvane::ui

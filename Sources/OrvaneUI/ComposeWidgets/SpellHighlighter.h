#pragma once

#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <memory>

class Hunspell;

namespace orvane::ui {

// Underlines misspelled words with hunspell's dictionary for the user's
// language (en_US when there is none for it). The marks are layout-only
// formats: they never enter the document, its undo stack or the mail HTML.
class SpellHighlighter : public QSyntaxHighlighter {
    Q_OBJECT

public:
    // `dictionaryFolder` holds <language>.aff and .dic; empty means the
    // system's hunspell folder.
    explicit SpellHighlighter(QTextDocument *document, const QString &language = {},
                              const QString &dictionaryFolder = {});
    ~SpellHighlighter() override;

    bool hasDictionary() const { return m_speller != nullptr; }
    bool isMisspelled(const QString &word) const;
    // The format a misspelled word gets.
    static QTextCharFormat misspelledFormat();

protected:
    void highlightBlock(const QString &text) override;

private:
    std::unique_ptr<Hunspell> m_speller;
};

} // namespace orvane::ui

#pragma once

#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Async/Task.h"
#include "OrvaneUI/ComposeWidgets/RecipientSuggestionListModel.h"
#include "OrvaneUI/ComposeWidgets/RecipientToken.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQmlIntegration/qqmlintegration.h>

#include <chrono>
#include <memory>
#include <optional>

namespace orvane::net {
class ContinuousClock;
}

namespace orvane {
class RecipientSuggestionProvider;
}

namespace orvane::ui {

// The model behind one address line's TokenInputField: its tokens (the
// host's list, read and written through `tokens`), the text being typed, the
// suggestion list with its highlighted row, and the lookup that runs once
// typing pauses for 220 ms.
class TokenFieldModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // Each token as {id, name, email, shownText}.
    Q_PROPERTY(QVariantList tokens READ tokensVariant WRITE setTokensVariant NOTIFY tokensChanged)
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    Q_PROPERTY(QAbstractItemModel *suggestionModel READ suggestionModel CONSTANT)
    Q_PROPERTY(int suggestionCount READ suggestionCount NOTIFY suggestionsChanged)
    Q_PROPERTY(int selectedSuggestionIndex READ selectedSuggestionIndex NOTIFY selectedSuggestionIndexChanged)
    // The list is on screen: suggestions and some typed text.
    Q_PROPERTY(bool suggestionsShown READ suggestionsShown NOTIFY suggestionsShownChanged)

public:
    static constexpr std::chrono::milliseconds lookupDelay{220};
    static constexpr int lookupLimit = 8;

    explicit TokenFieldModel(QObject *parent = nullptr);
    ~TokenFieldModel() override;

    // A field QML makes takes the program's suggestions from its views'
    // services unless it was given its own; without any it suggests nothing.
    void classBegin() override;
    void componentComplete() override {}
    // Tests and hosts other than the compose window pass their own.
    void setSuggestionProvider(std::shared_ptr<RecipientSuggestionProvider> provider);
    void setClock(std::shared_ptr<net::ContinuousClock> clock);

    const QList<RecipientToken> &tokens() const { return m_tokens; }
    void setTokens(const QList<RecipientToken> &tokens);
    QVariantList tokensVariant() const;
    void setTokensVariant(const QVariantList &tokens);

    QString inputText() const { return m_inputText; }
    // Every change of the text starts a new lookup (or hides the list when
    // the text is blank).
    void setInputText(const QString &text);

    QAbstractItemModel *suggestionModel() { return &m_suggestions; }
    const QList<RecipientSuggestion> &suggestions() const { return m_suggestions.suggestions(); }
    int suggestionCount() const { return int(suggestions().size()); }
    int selectedSuggestionIndex() const { return m_selectedIndex; }
    bool suggestionsShown() const { return !suggestions().isEmpty() && !m_inputText.isEmpty(); }

    // The entry's keys: Return and keypad Enter submit, Escape hides the
    // list, Down and Up move the highlight, "," commits the typed text
    // (not inside a quoted name or angle brackets, where it is text).
    // Answers whether the key was used (a used key never reaches the entry).
    Q_INVOKABLE bool handleKey(int key, const QString &text);
    // The highlighted suggestion, or else the typed text, becomes a token:
    // the text is read as an address line, one token for each recipient,
    // a display name with its address kept as the token's name.
    Q_INVOKABLE void submit();
    Q_INVOKABLE void commitInput();
    Q_INVOKABLE void moveSelection(int step);
    Q_INVOKABLE void clearSuggestions();
    // A click on a row.
    Q_INVOKABLE void chooseSuggestion(int index);
    Q_INVOKABLE void removeToken(const QString &id);
    void addToken(const QString &name, const QString &email);

signals:
    void tokensChanged();
    void inputTextChanged();
    void suggestionsChanged();
    void selectedSuggestionIndexChanged();
    void suggestionsShownChanged();

private:
    orvane::Task<> lookUp(QString prefix, CancellationToken token);
    void applySuggestions(const QList<RecipientSuggestion> &suggestions);
    void cancelLookup();
    void setSelectedIndex(int index);
    template<typename Change>
    void changingShown(Change change);

    std::shared_ptr<RecipientSuggestionProvider> m_provider;
    std::shared_ptr<net::ContinuousClock> m_clock;
    QList<RecipientToken> m_tokens;
    QString m_inputText;
    RecipientSuggestionListModel m_suggestions;
    int m_selectedIndex = 0;
    std::optional<CancellationToken> m_lookup;
};

} // namespace orvane::ui

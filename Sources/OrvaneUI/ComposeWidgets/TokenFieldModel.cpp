#include "OrvaneUI/ComposeWidgets/TokenFieldModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Mail/EmailAddress.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"
#include "OrvaneIntegration/System/RecipientSuggestionProvider.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QPointer>
#include <QRegularExpression>

namespace orvane::ui {

namespace {

// Addresses end up in headers and the SMTP envelope: a line break (or any
// other control character) pasted into the entry must not come along.
QString withoutControlCharacters(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (c.category() != QChar::Other_Control)
            out.append(c);
    return out;
}

bool isAtSign(QChar c)
{
    // The full-width and small forms read as "@" on screen too.
    return c == u'@' || c == QChar(0xFF20) || c == QChar(0xFE6B);
}

// Whether the name holds a word with an at sign that is not the address
// itself: a sender calling itself "boss@company.com" from another address
// would otherwise put a chip reading "boss@company.com" on a message that
// goes to the other address.
bool namesAnotherAddress(const QString &name, const QString &address)
{
    for (const QString &word : name.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        if (!std::any_of(word.cbegin(), word.cend(), isAtSign))
            continue;
        // Brackets and quotes around the word are not part of it; an
        // invisible format character (a directional mark, which can reverse
        // how the word reads) is, so the word is then another address.
        const auto around = [](QChar c) { return QStringView(u"<>()[]\"'`,;:").contains(c); };
        qsizetype begin = 0;
        qsizetype end = word.size();
        while (begin < end && around(word.at(begin)))
            ++begin;
        while (end > begin && around(word.at(end - 1)))
            --end;
        if (word.mid(begin, end - begin).compare(address, Qt::CaseInsensitive) != 0)
            return true;
    }
    return false;
}

// Appends the recipient unless the list already holds its address (letter
// case aside) or the address is blank. A name that shows another address
// is left out, so the chip shows the address the message goes to.
void appendUnlessKnown(QList<RecipientToken> &tokens, const QString &name, const QString &email)
{
    const QString address = withoutControlCharacters(email).trimmed();
    if (address.isEmpty())
        return;
    const bool known = std::any_of(tokens.cbegin(), tokens.cend(), [&](const RecipientToken &token) {
        return token.email.compare(address, Qt::CaseInsensitive) == 0;
    });
    if (known)
        return;
    QString shownName = withoutControlCharacters(name);
    if (namesAnotherAddress(shownName, address))
        shownName.clear();
    tokens.append({address, shownName, address});
}

} // namespace

TokenFieldModel::TokenFieldModel(QObject *parent)
    : QObject(parent), m_clock(net::ContinuousClock::system())
{
}

void TokenFieldModel::classBegin()
{
    if (!m_provider)
        m_provider = ViewServices::of(this).recipientSuggestions;
}

TokenFieldModel::~TokenFieldModel()
{
    cancelLookup();
}

void TokenFieldModel::setSuggestionProvider(std::shared_ptr<RecipientSuggestionProvider> provider)
{
    m_provider = std::move(provider);
}

void TokenFieldModel::setClock(std::shared_ptr<net::ContinuousClock> clock)
{
    m_clock = std::move(clock);
}

template<typename Change>
void TokenFieldModel::changingShown(Change change)
{
    const bool shownBefore = suggestionsShown();
    change();
    if (suggestionsShown() != shownBefore)
        emit suggestionsShownChanged();
}

void TokenFieldModel::setTokens(const QList<RecipientToken> &tokens)
{
    if (m_tokens == tokens)
        return;
    m_tokens = tokens;
    emit tokensChanged();
}

QVariantList TokenFieldModel::tokensVariant() const
{
    return tokensToVariant(m_tokens);
}

void TokenFieldModel::setTokensVariant(const QVariantList &tokens)
{
    setTokens(tokensFromVariant(tokens));
}

void TokenFieldModel::setInputText(const QString &text)
{
    if (m_inputText == text)
        return;
    changingShown([&] { m_inputText = text; });
    emit inputTextChanged();

    cancelLookup();
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        clearSuggestions();
        return;
    }
    // The list on screen stays (and stays selectable) while the new lookup
    // waits; only the latest one may replace it.
    CancellationToken token;
    m_lookup = token;
    orvane::detach(lookUp(trimmed, token), QStringLiteral("recipient suggestions"));
}

orvane::Task<> TokenFieldModel::lookUp(QString prefix, CancellationToken token)
{
    QPointer<TokenFieldModel> self(this);
    const std::shared_ptr<net::ContinuousClock> clock = m_clock;
    const std::shared_ptr<RecipientSuggestionProvider> provider = m_provider;
    try {
        co_await clock->sleep(lookupDelay, token);
    } catch (const CancellationError &) {
        co_return;
    }
    if (token.isCancelled() || !self || !provider)
        co_return;
    const QList<RecipientSuggestion> found = co_await provider->suggestions(prefix, lookupLimit);
    if (token.isCancelled() || !self)
        co_return;
    self->applySuggestions(found);
}

void TokenFieldModel::cancelLookup()
{
    if (m_lookup)
        m_lookup->cancel();
}

void TokenFieldModel::applySuggestions(const QList<RecipientSuggestion> &suggestions)
{
    changingShown([&] { m_suggestions.setSuggestions(suggestions); });
    emit suggestionsChanged();
    // The highlight keeps its row across lookups, pulled back into range.
    setSelectedIndex(suggestions.isEmpty() ? 0 : std::min(m_selectedIndex, int(suggestions.size()) - 1));
}

void TokenFieldModel::setSelectedIndex(int index)
{
    if (m_selectedIndex == index)
        return;
    m_selectedIndex = index;
    emit selectedSuggestionIndexChanged();
}

bool TokenFieldModel::handleKey(int key, const QString &text)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        submit();
        return true;
    case Qt::Key_Escape:
        clearSuggestions();
        return true;
    case Qt::Key_Down:
        moveSelection(1);
        return true;
    case Qt::Key_Up:
        moveSelection(-1);
        return true;
    default:
        break;
    }
    if (text == QLatin1String(",")) {
        // Inside a quoted name ("Doe, Jane") or an address's brackets the
        // comma is part of the recipient being typed.
        if (EmailAddress::endsInsideEntry(m_inputText))
            return false;
        commitInput();
        return true;
    }
    return false;
}

void TokenFieldModel::submit()
{
    if (m_selectedIndex >= 0 && m_selectedIndex < suggestionCount()) {
        const RecipientSuggestion &chosen = suggestions().at(m_selectedIndex);
        addToken(chosen.displayName.value_or(QString()), chosen.email);
        return;
    }
    commitInput();
}

void TokenFieldModel::commitInput()
{
    // What is typed or pasted is read as an address line: "Bob
    // <bob@example.org>" is that address with its name, and several
    // recipients separated by commas become one token each.
    const QList<EmailAddress> recipients = EmailAddress::parseList(withoutControlCharacters(m_inputText));
    if (recipients.isEmpty())
        return;
    QList<RecipientToken> tokens = m_tokens;
    for (const EmailAddress &recipient : recipients)
        appendUnlessKnown(tokens, recipient.displayName.value_or(QString()), recipient.address);
    setTokens(tokens);
    setInputText(QString());
    clearSuggestions();
}

void TokenFieldModel::moveSelection(int step)
{
    if (suggestions().isEmpty())
        return;
    setSelectedIndex(std::clamp(m_selectedIndex + step, 0, suggestionCount() - 1));
}

void TokenFieldModel::clearSuggestions()
{
    cancelLookup();
    if (!suggestions().isEmpty()) {
        changingShown([&] { m_suggestions.setSuggestions({}); });
        emit suggestionsChanged();
    }
    setSelectedIndex(0);
}

void TokenFieldModel::chooseSuggestion(int index)
{
    setSelectedIndex(index);
    submit();
}

void TokenFieldModel::addToken(const QString &name, const QString &email)
{
    if (withoutControlCharacters(email).trimmed().isEmpty())
        return;
    QList<RecipientToken> tokens = m_tokens;
    appendUnlessKnown(tokens, name, email);
    setTokens(tokens);
    setInputText(QString());
    clearSuggestions();
}

void TokenFieldModel::removeToken(const QString &id)
{
    QList<RecipientToken> tokens = m_tokens;
    tokens.removeIf([&](const RecipientToken &token) { return token.id == id; });
    setTokens(tokens);
}

} // namespace orvane::ui

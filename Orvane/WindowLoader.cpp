#include "Orvane/WindowLoader.h"

#include <QQmlEngine>

namespace orvane {

WindowLoader::WindowLoader(QQmlEngine &engine, QObject *parent) : QObject(parent), m_engine(engine) {}

WindowLoader::~WindowLoader()
{
    delete m_window.data();
}

void WindowLoader::load(const QUrl &url)
{
    m_component = std::make_unique<QQmlComponent>(&m_engine);
    connect(m_component.get(), &QQmlComponent::statusChanged, this, &WindowLoader::componentStatusChanged);
    m_component->loadUrl(url, QQmlComponent::Asynchronous);
    // A file the engine has compiled already may be ready at once.
    if (!m_component->isLoading())
        componentStatusChanged(m_component->status());
}

void WindowLoader::componentStatusChanged(QQmlComponent::Status status)
{
    if (m_finished)
        return;
    if (status == QQmlComponent::Error) {
        fail(m_component->errors());
        return;
    }
    if (status != QQmlComponent::Ready)
        return;
    // Made at one go, as a load that compiles in place makes it: the objects
    // are complete, in their order, before the window first shows.
    QObject *made = m_component->create();
    if (!made) {
        fail(m_component->errors());
        return;
    }
    m_finished = true;
    // Ours to delete, never the garbage collector's.
    QQmlEngine::setObjectOwnership(made, QQmlEngine::CppOwnership);
    m_window = made;
    Q_EMIT loaded(made);
}

void WindowLoader::fail(const QList<QQmlError> &errors)
{
    m_finished = true;
    QStringList lines;
    for (const QQmlError &error : errors)
        lines.append(error.toString());
    Q_EMIT failed(lines.join(QLatin1Char('\n')));
}

} // namespace orvane

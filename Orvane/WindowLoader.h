#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QString>
#include <QUrl>

#include <memory>

class QQmlEngine;

namespace orvane {

// Makes a window from its QML file without holding the event loop while the
// file and its imports are compiled: that is done on the engine's loader
// thread, and the window is made at one go once they are ready. Work begun
// before (the store's opening, the first sync) goes on meanwhile instead of
// waiting behind the compiling.
//
// The loader owns the window it made and deletes it when it goes, which
// must be before the engine.
class WindowLoader : public QObject {
    Q_OBJECT
public:
    explicit WindowLoader(QQmlEngine &engine, QObject *parent = nullptr);
    ~WindowLoader() override;

    // Starts loading the window of `url`; loaded() or failed() follows, once.
    void load(const QUrl &url);
    // The window made, or nullptr until loaded() (and after a failure).
    QObject *window() const { return m_window; }

Q_SIGNALS:
    void loaded(QObject *window);
    // The errors of the file or of its making, one a line.
    void failed(const QString &errors);

private:
    void componentStatusChanged(QQmlComponent::Status status);
    void fail(const QList<QQmlError> &errors);

    QQmlEngine &m_engine;
    std::unique_ptr<QQmlComponent> m_component;
    QPointer<QObject> m_window;
    bool m_finished = false;
};

} // namespace orvane

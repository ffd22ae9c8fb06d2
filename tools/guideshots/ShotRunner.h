#pragma once
// Runs the user guide's picture session as a list of steps on the window's own event loop: each step
// is polled until it says it is done or its time is up. A step that opens a modal dialog posts the
// click (Later), so that the dialog's own loop goes on polling the next steps, which act on the
// dialog, take its picture and close it. Pictures are the windows' own grabs, saved as PNG.
#include <QApplication>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

class QTimer;

class CShotRunner : public QObject
{
    Q_OBJECT
public:
    static constexpr int kTickMs = 50;
    static constexpr int kStepLimitMs = 60000;

    explicit CShotRunner(QString outDir);

    // poll answers true once the step is done; it is called again at every tick until then.
    void Add(const QString& name, std::function<bool()> poll, int limitMs = kStepLimitMs);
    // A step done at its first call.
    void Do(const QString& name, std::function<void()> act);
    // Starts the steps; the application's loop ends with 0 after the last, 1 after a step that failed.
    void Start();
    void Fail(const QString& why);
    bool Failed() const { return m_failed; }

    // The widget's own grab, in docs at its own size; false (and the session fails) when not saved.
    bool Shot(QWidget* widget, const QString& name);
    const QStringList& Saved() const { return m_saved; }

    // Runs fn from the event loop after the current step: for a click that opens a modal dialog.
    static void Later(std::function<void()> fn);
    // The visible top-level window of type T, or nullptr.
    template <typename T> static T* Shown()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
        return nullptr;
    }
    // The child with that control id (objectName) of type T; the session fails when there is none.
    template <typename T> T* Child(const QObject* parent, const char* id)
    {
        T* c = parent ? parent->findChild<T*>(QLatin1String(id)) : nullptr;
        if (!c) Fail(QStringLiteral("no control %1").arg(QLatin1String(id)));
        return c;
    }

private:
    void Tick();
    void End(int code);

    struct Step
    {
        QString name;
        std::function<bool()> poll;
        int limitMs;
    };
    QString m_outDir;
    std::vector<Step> m_steps;
    size_t m_next = 0;
    int m_elapsed = 0;
    bool m_inTick = false;
    bool m_failed = false;
    bool m_ended = false;
    QStringList m_saved;
    QTimer* m_timer;
};

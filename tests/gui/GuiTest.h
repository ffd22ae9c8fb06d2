#pragma once
// Shared pieces of the window tests: one QApplication for the test program, controls found by
// their id, a host that records message boxes, and an event-driven wait.
#include "FileAsk.h"
#include "app/Host.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace guitest {

class QtAppEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "gui_test";
        static char* argv[] = {name, nullptr};
        // Run by hand outside ctest: still no window on anybody's screen.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!QApplication::instance()) m_app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QApplication> m_app;
};

inline ::testing::Environment* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

// The child with that control id (objectName), of the given type.
template <typename T> T* Control(const QObject* parent, const char* id)
{
    return parent->findChild<T*>(QLatin1String(id));
}

// Runs the event loop until pred holds or the time is up; woken by each event, not by sleeping.
inline bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    QTimer guard;  // wakes the loop so that the deadline is seen even when nothing else happens
    guard.start(50);
    while (!pred()) {
        if (clock.elapsed() > timeoutMs) return pred();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Answers every file question of the windows with `path` (empty: cancelled) for its life, and keeps
// the requests, so that a test reads what the dialog would have offered without opening it.
class FileAnswer
{
public:
    explicit FileAnswer(QString path = QString()) : m_path(std::move(path))
    {
        CFileAsk::SetAnswerer([this](QWidget*, const CFileAsk::Request& r) {
            requests.push_back(r);
            return m_path;
        });
    }
    explicit FileAnswer(const std::string& path) : FileAnswer(QString::fromStdString(path)) {}
    ~FileAnswer() { CFileAsk::SetAnswerer({}); }
    FileAnswer(const FileAnswer&) = delete;
    FileAnswer& operator=(const FileAnswer&) = delete;
    void Answer(QString path) { m_path = std::move(path); }
    void Answer(const std::string& path) { m_path = QString::fromStdString(path); }
    std::vector<CFileAsk::Request> requests;

private:
    QString m_path;
};

struct ShownBox
{
    std::string text, title;
    unsigned type;
};

// A host that records every message box and answers it with `answer`, for a window handed its host.
class BoxRecorder : public IHost
{
public:
    int MessageBox(const std::string& text, const std::string& title, unsigned type) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        boxes.push_back({text, title, type});
        return answer;
    }
    std::vector<ShownBox> Boxes()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return boxes;
    }
    void ClearBoxes()
    {
        std::lock_guard<std::mutex> g(m_lock);
        boxes.clear();
    }
    int answer = HB_IDOK;

private:
    std::mutex m_lock;
    std::vector<ShownBox> boxes;
};

// The same, installed as the process's host for its life: for windows that reach the host only
// through the process (their workers, the libraries they call).
class RecordingHost : public BoxRecorder
{
public:
    RecordingHost() : m_old(theHost) { theHost = this; }
    ~RecordingHost() override { theHost = m_old; }
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

private:
    IHost* m_old;
};

} // namespace guitest

#pragma once
// For the demo: writes lines of every kind, a status text and moving progress bars into the event
// log, from a worker thread as the engine does, so that the log can be watched working.
#include <QObject>
#include <atomic>
#include <thread>

class CDemoLogFeeder : public QObject
{
    Q_OBJECT
public:
    explicit CDemoLogFeeder(QObject* parent = nullptr);
    ~CDemoLogFeeder() override;
    void Start();
    // Stops and joins the worker; called before the event log goes away.
    void Stop();

private:
    void Work();

    std::thread m_worker;
    std::atomic<bool> m_stop{false};
};

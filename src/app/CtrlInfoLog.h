#pragma once
// The program-wide event log: any thread queues lines (coloured by kind), status texts and the two
// progress values; the window side applies one queued entry per 100 ms tick.
#include "app/ResStringIds.h"

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CBaseFoundInfo;

struct CLogString
{
    char text[256];   // at most 255 characters
    int destination;  // 0 log line, 1 replace the status text, 2 append to it
    uint32_t colour;  // 0x00BBGGRR as the platform's RGB
};

constexpr uint32_t LogRGB(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); }

// Line kinds: each selects a colour (CCtrlInfoLog::KindColour); a quoted line is also shown as
// "['text']". Every line names its kind: a bare number does not convert to one.
enum ELogKind : int {
    kLogPlain = 0,
    kLogInfo = 1,      // links and discovery
    kLogReceived = 2,  // from an adapter's shell
    kLogSent = 3,      // a command sent to an adapter
    kLogProgress = 4,
    kLogDump = 5,      // the upgrade control structure of one file
    kLogError = 6,
    kLogQuoted = 7,
    kLogResult = 8,    // results and counts
};

// What the log drives on the screen; the window layer implements it.
class ILogView
{
public:
    virtual ~ILogView() = default;
    virtual void AddListLine(const std::string& text, uint32_t colour) = 0;
    virtual void ClearList() = 0;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual std::string GetStatusText() = 0;
    virtual void SetDataBar(const std::string& label, int percent) = 0;
    virtual void SetFileBar(const std::string& label, int percent) = 0;
};

class CCtrlInfoLog
{
public:
    static constexpr int kMaxLine = 255;
    static constexpr int kMaxFormat = 127;
    static const char kSeparator[];

    CCtrlInfoLog();
    ~CCtrlInfoLog();
    CCtrlInfoLog(const CCtrlInfoLog&) = delete;
    CCtrlInfoLog& operator=(const CCtrlInfoLog&) = delete;

    static uint32_t KindColour(ELogKind kind);

    void AddLine(const char* text, ELogKind kind);
    void AddLine(const std::string& text, ELogKind kind) { AddLine(text.c_str(), kind); }
    void AddLine(int resId, ELogKind kind);
    // The resource string (at most 127 characters) as a printf format; the line is cut at 255.
    // The kind comes first: va_start must not start from a parameter that is promoted.
    void AddLineF(ELogKind kind, int resId, ...);
    void AddLineV(ELogKind kind, int resId, va_list ap);
    // The same with a format of the caller's (used where the text is not a numbered string).
    void AddTextF(ELogKind kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void AddTextV(ELogKind kind, const char* format, va_list ap) __attribute__((format(printf, 3, 0)));
    void SetStatusText(const char* text);
    void SetStatusText(int resId);
    void AppendStatusText(const char* text);
    void AppendStatusText(int resId);

    void SetDataProgress(int percent);
    void ResetDataProgress() { SetDataProgress(0); }
    void SetFileProgress(int percent);
    void ResetFileProgress() { SetFileProgress(0); }
    int GetDataProgress() const;
    int GetFileProgress() const;

    // Forwarded to the host (nothing happens without one).
    void ShowWaitNote(int resId);
    void HideWaitNote();
    // Without a host the record stays with the caller: the log never needs its type.
    void ReportFoundAdapter(std::unique_ptr<CBaseFoundInfo>&& record, bool replace);
    int GetFoundAdapterNet(const std::string& serial, std::string& netmask, std::string& gateway, int& dhcp);
    int AskSerialNumber(int mode, const std::string& address, std::string& serial, std::string& netmask,
                        std::string& gateway, int& dhcp);

    // Window side (user-interface thread).
    void SetView(ILogView* view);
    void Clear();
    // One timer step: the progress bars when changed, then at most one queued entry.
    void Drain();
    // Applies everything queued (for views without a timer: the CLI, tests). Answers the count.
    int DrainAll();
    size_t QueuedCount() const;

    // Called with each entry as it is queued, on the caller's thread (the CLI prints the log this way).
    void SetListener(std::function<void(const CLogString&)> listener);

private:
    void Queue(const char* text, int destination, uint32_t colour);
    void UpdateBars();
    void Apply(const CLogString& entry);

    mutable std::recursive_mutex m_lock;
    std::deque<CLogString> m_queue;
    ILogView* m_view = nullptr;
    int m_dataPercent = 0, m_dataShown = 0;
    int m_filePercent = 0, m_fileShown = 0;
    bool m_barsInitialised = false;
    std::function<void(const CLogString&)> m_listener;
};

extern CCtrlInfoLog* theInfoLog;

// The one way to add a line to the event log from anywhere: each does nothing while there is no log
// (the tools and tests that run without one).
void LogLine(ELogKind kind, const char* text);
void LogLine(ELogKind kind, const std::string& text);
void LogLine(ELogKind kind, int resId);
// The resource string as a printf format (see CCtrlInfoLog::AddLineF).
void LogLineF(ELogKind kind, int resId, ...);
void LogTextF(ELogKind kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

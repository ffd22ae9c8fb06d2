#include "app/CtrlInfoLog.h"

#include "app/TextEscape.h"

#include "app/Host.h"
#include "app/ResStrings.h"

#include <cstdio>
#include <cstring>

CCtrlInfoLog* theInfoLog = nullptr;

const char CCtrlInfoLog::kSeparator[] = "---------------------------------------";

CCtrlInfoLog::CCtrlInfoLog()
{
    theInfoLog = this;
}

CCtrlInfoLog::~CCtrlInfoLog()
{
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        m_queue.clear();
    }
    // A log created later may have taken over the pointer, which then has to stay.
    if (theInfoLog == this) theInfoLog = nullptr;
}

uint32_t CCtrlInfoLog::KindColour(ELogKind kind)
{
    switch (kind) {
    case kLogPlain: return 0;
    case 1: return LogRGB(0, 0, 255);
    case 2: return LogRGB(70, 124, 60);
    case 3: return LogRGB(125, 57, 178);
    case 4: return LogRGB(126, 128, 87);
    case 5: return LogRGB(220, 162, 40);
    case 6: return LogRGB(255, 0, 0);
    case 7: return LogRGB(115, 220, 245);
    case 8: return LogRGB(125, 0, 85);
    default: return 0;
    }
}

void CCtrlInfoLog::Queue(const char* text, int destination, uint32_t colour)
{
    // Text is escaped first and then cut to the size of e.text. A null text becomes an empty line.
    CLogString e{};
    // Lines carry what peers sent: none may end the line early or forge the next one.
    std::snprintf(e.text, sizeof e.text, "%s", EscapeControlChars(text ? text : "").c_str());
    e.destination = destination;
    e.colour = colour;
    std::function<void(const CLogString&)> listener;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        m_queue.push_back(e);
        // The listener is copied under the lock and called after it is released, so a slow
        // listener doesn't hold up other threads. By then the entry may already have been drained.
        listener = m_listener;
    }
    if (listener) listener(e);
}

void CCtrlInfoLog::AddLine(const char* text, ELogKind kind)
{
    if (!text) text = "";
    if (kind == kLogQuoted) {
        // Formed as "['%s']" and cut like any line.
        std::string quoted = "['" + std::string(text) + "']";
        Queue(quoted.c_str(), 0, KindColour(kLogQuoted));
        return;
    }
    Queue(text[0] == '=' ? kSeparator : text, 0, KindColour(kind));
}

void CCtrlInfoLog::AddLine(int resId, ELogKind kind)
{
    AddLine(LoadResString(resId).c_str(), kind);
}

void CCtrlInfoLog::AddLineV(ELogKind kind, int resId, va_list ap)
{
    char format[kMaxFormat + 1];
    LoadResString(resId, format, sizeof format);
    char line[kMaxLine + 1];
    std::vsnprintf(line, sizeof line, format, ap);
    AddLine(line, kind);
}

void CCtrlInfoLog::AddLineF(ELogKind kind, int resId, ...)
{
    va_list ap;
    va_start(ap, resId);
    AddLineV(kind, resId, ap);
    va_end(ap);
}

void CCtrlInfoLog::AddTextV(ELogKind kind, const char* format, va_list ap)
{
    if (!format) {
        AddLine("", kind);
        return;
    }
    char line[kMaxLine + 1];
    std::vsnprintf(line, sizeof line, format, ap);
    AddLine(line, kind);
}

void CCtrlInfoLog::AddTextF(ELogKind kind, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    AddTextV(kind, format, ap);
    va_end(ap);
}

void CCtrlInfoLog::SetStatusText(const char* text) { Queue(text, 1, 0); }
void CCtrlInfoLog::SetStatusText(int resId) { Queue(LoadResString(resId).c_str(), 1, 0); }
void CCtrlInfoLog::AppendStatusText(const char* text) { Queue(text, 2, 0); }
void CCtrlInfoLog::AppendStatusText(int resId) { Queue(LoadResString(resId).c_str(), 2, 0); }

// Stores the value only. If it goes from 10 to 40 between two drains, the view sees just 40.
void CCtrlInfoLog::SetDataProgress(int percent)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_dataPercent = percent;
}

void CCtrlInfoLog::SetFileProgress(int percent)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_filePercent = percent;
}

int CCtrlInfoLog::GetDataProgress() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_dataPercent;
}

int CCtrlInfoLog::GetFileProgress() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_filePercent;
}

void CCtrlInfoLog::ShowWaitNote(int resId)
{
    if (theHost) theHost->ShowWaitNote(LoadResString(resId));
}

void CCtrlInfoLog::HideWaitNote()
{
    if (theHost) theHost->HideWaitNote();
}

// The record is moved only when there is a host; without one the caller's pointer keeps it.
void CCtrlInfoLog::ReportFoundAdapter(std::unique_ptr<CBaseFoundInfo>&& record, bool replace)
{
    if (theHost) theHost->ReportFoundAdapter(std::move(record), replace);
}

int CCtrlInfoLog::GetFoundAdapterNet(const std::string& serial, std::string& netmask, std::string& gateway, int& dhcp)
{
    return theHost ? theHost->GetFoundAdapterNet(serial, netmask, gateway, dhcp) : 0;
}

int CCtrlInfoLog::AskSerialNumber(int mode, const std::string& address, std::string& serial, std::string& netmask,
                                  std::string& gateway, int& dhcp)
{
    // Without a host the serial is emptied and 0 returned, while netmask, gateway and dhcp keep
    // the caller's values.
    if (!theHost) {
        serial.clear();
        return 0;
    }
    return theHost->AskSerialNumber(mode, address, serial, netmask, gateway, dhcp);
}

void CCtrlInfoLog::SetView(ILogView* view)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_view = view;
    m_barsInitialised = false;
}

// Empties only the list on show; entries still queued appear at the next drain.
void CCtrlInfoLog::Clear()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_view) m_view->ClearList();
}

// The caller must hold m_lock, as Drain and DrainAll do. The view is therefore called under the
// lock, which is recursive, so it may call back into the log on the same thread.
void CCtrlInfoLog::UpdateBars()
{
    if (!m_view) return;
    char label[32];
    // A new view's bars stand at 0 with the labels they were made with: they change only with a
    // percent of their own.
    if (!m_barsInitialised) m_dataShown = m_fileShown = 0;
    m_barsInitialised = true;
    // At 40 the label is "Data: 40 %"; back at 0 it is plain "Data:". An unchanged percent makes
    // no call to the view.
    if (m_dataPercent != m_dataShown) {
        m_dataShown = m_dataPercent;
        if (m_dataShown == 0) std::snprintf(label, sizeof label, "Data:");
        else std::snprintf(label, sizeof label, "Data: %d %%", m_dataShown);
        m_view->SetDataBar(label, m_dataShown);
    }
    if (m_filePercent != m_fileShown) {
        m_fileShown = m_filePercent;
        if (m_fileShown == 0) std::snprintf(label, sizeof label, "File:");
        else std::snprintf(label, sizeof label, "File: %d %%", m_fileShown);
        m_view->SetFileBar(label, m_fileShown);
    }
}

// The view is called without the lock, so it has to stay alive until this returns, even if SetView
// replaces it meanwhile.
void CCtrlInfoLog::Apply(const CLogString& e)
{
    ILogView* view;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        view = m_view;
    }
    // The entry has already left the queue, so without a view it is lost.
    if (!view) return;
    switch (e.destination) {
    case 0: view->AddListLine(e.text, e.colour); break;
    case 1: view->SetStatusText(e.text); break;
    case 2: view->SetStatusText(view->GetStatusText() + e.text); break;
    default: break;
    }
}

// Applies at most one entry per call, but brings the bars up to date even when the queue is empty.
void CCtrlInfoLog::Drain()
{
    CLogString e;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        UpdateBars();
        if (m_queue.empty()) return;
        e = m_queue.front();
        m_queue.pop_front();
    }
    Apply(e);
}

// The lock is taken anew for each entry, so lines queued while this runs are handled in the same
// call. The count includes entries dropped for lack of a view.
int CCtrlInfoLog::DrainAll()
{
    int n = 0;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        UpdateBars();
    }
    for (;;) {
        CLogString e;
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            if (m_queue.empty()) break;
            e = m_queue.front();
            m_queue.pop_front();
        }
        Apply(e);
        ++n;
    }
    return n;
}

size_t CCtrlInfoLog::QueuedCount() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_queue.size();
}

// An empty function turns listening off. A Queue call that has already copied the old listener may
// still call it afterwards.
void CCtrlInfoLog::SetListener(std::function<void(const CLogString&)> listener)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_listener = std::move(listener);
}

void LogLine(ELogKind kind, const char* text)
{
    if (theInfoLog) theInfoLog->AddLine(text, kind);
}

void LogLine(ELogKind kind, const std::string& text)
{
    if (theInfoLog) theInfoLog->AddLine(text, kind);
}

void LogLine(ELogKind kind, int resId)
{
    if (theInfoLog) theInfoLog->AddLine(resId, kind);
}

void LogLineF(ELogKind kind, int resId, ...)
{
    if (!theInfoLog) return;
    va_list ap;
    va_start(ap, resId);
    theInfoLog->AddLineV(kind, resId, ap);
    va_end(ap);
}

void LogTextF(ELogKind kind, const char* format, ...)
{
    if (!theInfoLog) return;
    va_list ap;
    va_start(ap, format);
    theInfoLog->AddTextV(kind, format, ap);
    va_end(ap);
}

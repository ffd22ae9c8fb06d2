#pragma once
// Shared fixtures: a private scratch folder, a settings file of the test's own, and an event log
// whose lines the test can read.
#include "app/CtrlInfoLog.h"

#include <mutex>
#include <string>
#include <vector>

namespace testenv {

// A fresh folder removed with everything in it when the object goes.
class ScratchDir
{
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& data);
// The names of the entries in a folder, sorted.
std::vector<std::string> FolderListing(const std::string& dir);
// n bytes of noise from a seed: the same bytes on every run.
std::string SeededBytes(size_t n, unsigned seed);

// The archives written by RAR itself, in the shared folder beside the project; "" when this clone
// has no such folder, and the tests that need them skip with kNoRarFixtures.
std::string RarFixturesDir();
extern const char* const kNoRarFixtures;

// Points DRAVIST_CONFIG at a file in a scratch folder for the object's life.
class ConfigScope
{
public:
    ConfigScope();
    ~ConfigScope();
    std::string Path() const { return m_dir / "dravist.ini"; }
    const ScratchDir& Dir() const { return m_dir; }

private:
    ScratchDir m_dir;
    std::string m_old;
    bool m_hadOld = false;
};

struct LoggedLine
{
    std::string text;
    uint32_t colour;
};

// A log view that records what the log applies; with Capture, every queued entry as it is queued.
class RecordingView : public ILogView
{
public:
    void AddListLine(const std::string& text, uint32_t colour) override;
    void ClearList() override;
    void SetStatusText(const std::string& text) override;
    std::string GetStatusText() override;
    void SetDataBar(const std::string& label, int percent) override;
    void SetFileBar(const std::string& label, int percent) override;

    std::vector<LoggedLine> Lines();
    std::string dataLabel, fileLabel;
    int dataPercent = -1, filePercent = -1;

private:
    std::mutex m_lock;
    std::vector<LoggedLine> m_lines;
    std::string m_status;
};

// An event log for one test: every queued line is also kept, in order, for the test to look at.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> Lines();  // the texts of the log lines queued so far (destination 0)
    std::vector<CLogString> Entries();
    bool Contains(const std::string& part);
    std::string Joined();
    CCtrlInfoLog& Log() { return m_log; }

private:
    CCtrlInfoLog m_log;
    std::mutex m_lock;
    std::vector<CLogString> m_entries;
};

} // namespace testenv

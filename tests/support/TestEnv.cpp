/*
 * Holds the surroundings a test needs: scratch folders, file helpers, a redirected settings path
 * and recorders for the log. The scope objects set things up in their constructors and undo them
 * in their destructors, so their lifetime must span the code under test. The recorders guard their
 * stored lines with a mutex and hand out copies, which the caller can walk without the lock.
 */
#include "TestEnv.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>

namespace testenv {

ScratchDir::ScratchDir()
{
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/dravist-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    // mkdtemp needs a terminated, writable buffer, because it replaces the X characters in place.
    // On failure m_path stays empty and the destructor removes nothing.
    buf.push_back(0);
    if (mkdtemp(buf.data())) m_path = buf.data();
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
}

std::vector<std::string> FolderListing(const std::string& dir)
{
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(dir)) v.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets a test compare the list directly.
    std::sort(v.begin(), v.end());
    return v;
}

std::string SeededBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    // Keeps the low byte of each number. The standard fixes this generator's sequence, so the
    // bytes do not depend on the library.
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// A file that cannot be opened gives "", the same as an empty one.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    return static_cast<bool>(out);
}

const char* const kNoRarFixtures =
    "skipped: the RAR-made fixtures (shared/fixtures/rar5 beside the project) are not in this clone";

std::string RarFixturesDir()
{
    const std::string dir = std::string(DRAVIST_SHARED_DIR) + "/fixtures/rar5/";
    struct stat st{};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? dir : "";
}

ConfigScope::ConfigScope()
{
    // Copied because setenv may invalidate the pointer. m_hadOld tells a variable that was set but
    // empty from one that was not set.
    if (const char* o = std::getenv("DRAVIST_CONFIG")) { m_old = o; m_hadOld = true; }
    // Only the path is set here; no settings file is created.
    setenv("DRAVIST_CONFIG", Path().c_str(), 1);
}

ConfigScope::~ConfigScope()
{
    if (m_hadOld) setenv("DRAVIST_CONFIG", m_old.c_str(), 1);
    else unsetenv("DRAVIST_CONFIG");
}

void RecordingView::AddListLine(const std::string& text, uint32_t colour)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_lines.push_back({text, colour});
}

void RecordingView::ClearList()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_lines.clear();
}

void RecordingView::SetStatusText(const std::string& text)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_status = text;
}

std::string RecordingView::GetStatusText()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_status;
}

void RecordingView::SetDataBar(const std::string& label, int percent) { dataLabel = label; dataPercent = percent; }
void RecordingView::SetFileBar(const std::string& label, int percent) { fileLabel = label; filePercent = percent; }

std::vector<LoggedLine> RecordingView::Lines()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_lines;
}

LogCapture::LogCapture()
{
    m_log.SetListener([this](const CLogString& e) {
        std::lock_guard<std::mutex> g(m_lock);
        m_entries.push_back(e);
    });
}

LogCapture::~LogCapture()
{
    // The listener uses m_entries and m_lock, which are destroyed before m_log because they are
    // declared after it. It must be detached first.
    m_log.SetListener(nullptr);
}

std::vector<CLogString> LogCapture::Entries()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_entries;
}

// Takes the lock through Entries. Holding m_lock around this call would deadlock, as the mutex is
// not recursive.
std::vector<std::string> LogCapture::Lines()
{
    std::vector<std::string> out;
    for (const auto& e : Entries())
        if (e.destination == 0) out.push_back(e.text);
    return out;
}

// Looks at one entry at a time; text that runs over two entries can be sought in Joined.
bool LogCapture::Contains(const std::string& part)
{
    for (const auto& l : Lines())
        if (l.find(part) != std::string::npos) return true;
    return false;
}

std::string LogCapture::Joined()
{
    std::string s;
    for (const auto& l : Lines()) s += l + "\n";
    return s;
}

} // namespace testenv

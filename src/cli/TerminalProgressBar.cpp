/*
 * Draws a text progress bar; the setters and Finish take one lock, so calls from several threads
 * do not mix, and Draw relies on SetPos holding it.
 */
#include "cli/TerminalProgressBar.h"

#include <unistd.h>

CTerminalProgressBar::CTerminalProgressBar(FILE* out) : m_out(out), m_tty(::isatty(::fileno(out)) == 1) {}

CTerminalProgressBar::~CTerminalProgressBar() { Finish(); }

void CTerminalProgressBar::SetRange(int low, int high)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_low = low;
    // At least one above low, as Draw divides by the difference.
    m_high = high > low ? high : low + 1;
}

void CTerminalProgressBar::SetPos(int pos)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_pos = pos < m_low ? m_low : pos > m_high ? m_high : pos;
    Draw();
}

void CTerminalProgressBar::Draw()
{
    if (!m_tty) return;
    // Range 0 to 100 at position 25: 25 * 40 / 100 = 10 marks.
    const int filled = (m_pos - m_low) * kWidth / (m_high - m_low);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    std::fprintf(m_out, "\r[%s] %3d%%", bar, (m_pos - m_low) * 100 / (m_high - m_low));
    std::fflush(m_out);
    m_drawn = true;
}

void CTerminalProgressBar::Finish()
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_drawn) std::fputc('\n', m_out);
    m_drawn = false;
}

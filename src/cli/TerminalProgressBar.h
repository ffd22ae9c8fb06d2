#pragma once
// The BIOS transfer's progress drawn on the terminal (standard error) as one line that is
// redrawn in place; nothing is drawn when standard error is no terminal.
#include "rv05/ProgressTarget.h"

#include <cstdio>
#include <mutex>

class CTerminalProgressBar : public IProgressTarget
{
public:
    static constexpr int kWidth = 40;

    explicit CTerminalProgressBar(FILE* out = stderr);
    ~CTerminalProgressBar() override;

    bool IsWindow() const override { return true; }
    void SetRange(int low, int high) override;
    void SetPos(int pos) override;
    // Ends the line so that later output starts on a fresh one.
    void Finish();

private:
    void Draw();

    FILE* m_out;
    bool m_tty;
    std::mutex m_lock;
    int m_low = 0, m_high = 100, m_pos = 0;
    bool m_drawn = false;
};

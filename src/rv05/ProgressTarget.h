#pragma once
// The progress bar a long RV05 operation moves: the window layer gives one of its bars (and
// passes the calls over to its own thread), the CLI a bar drawn on the terminal.
class IProgressTarget
{
public:
    virtual ~IProgressTarget() = default;
    // False when the object stands for no bar at all (the operation then refuses to start).
    virtual bool IsWindow() const = 0;
    virtual void SetRange(int low, int high) = 0;
    virtual void SetPos(int pos) = 0;
};

#pragma once
// One found adapter (filled in by the discovery work).
class CBaseFoundInfo
{
public:
    virtual ~CBaseFoundInfo() = default;
};

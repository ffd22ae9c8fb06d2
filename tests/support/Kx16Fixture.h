#pragma once
// The fixture of tests that drive the KX16 file-upgrade object against one simulated KX16: the
// program's globals (event log, temporary files, link time-outs) are the test's own, kxsim runs
// one KX16 and the object is aimed at it; all of it is put back when the test ends.
#include "KxSimProcess.h"
#include "LogWaiter.h"
#include "TestEnv.h"

#include "base/TmpFileManager.h"
#include "links/ConnTimeoutsStore.h"
#include "upgrade/UpgKx16files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace testenv {

class Kx16Fixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // kxsim with one KX16 (restarts of 50 ms, then args), its ports in the settings, and `up`
    // aimed at it.
    void Start(std::vector<std::string> args = {});

    LogWaiter log;
    ConfigScope cfg;
    CTmpFileManager tmp;
    CConnTimeoutsStore timeouts;
    ScratchDir work;
    KxSimProcess sim;
    SimDevice dev;
    std::unique_ptr<CUpgKx16files> up;
};

} // namespace testenv

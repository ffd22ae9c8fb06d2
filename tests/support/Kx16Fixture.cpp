#include "Kx16Fixture.h"

#include "app/Settings.h"
#include "archive/tpack/TPack.h"

#include <cstdio>
#include <cstdlib>

namespace testenv {

void Kx16Fixture::SetUp()
{
    theInfoLog = &log.Log();
    theTmpFiles = &tmp;
    theTimeouts = &timeouts;
    timeouts.m_nTelnetTimeout = 2;
}

void Kx16Fixture::TearDown()
{
    if (std::getenv("UPG_DUMP"))
        std::fprintf(stderr, "%s", log.Joined().c_str());
    // The object is closed first, while the simulator and the globals it was set up with are still
    // there.
    if (up) {
        up->CloseAll();
        up->Finish();
        up.reset();
    }
    TPack_UnloadArchive();
    sim.Stop();
    theInfoLog = nullptr;
    theTmpFiles = nullptr;
    theTimeouts = nullptr;
}

void Kx16Fixture::Start(std::vector<std::string> args)
{
    args.insert(args.begin(), {"--kx16", "1", "--boot-ms", "50"});
    ASSERT_TRUE(sim.Start(args)) << sim.Error();
    ASSERT_EQ(sim.Devices().size(), 1u);
    dev = sim.Devices()[0];
    CSettings::Set("TelnetPort", std::to_string(sim.TelnetPort()));
    CSettings::Set("FtpPort", std::to_string(sim.FtpPort()));
    up = std::make_unique<CUpgKx16files>();
    up->SetTimeouts(timeouts);
    up->SetAddress(dev.address.c_str());
}

} // namespace testenv

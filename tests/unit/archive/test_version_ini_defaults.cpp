// The device and model an action takes from the manifest when the caller names none.
#include "TestEnv.h"
#include "archive/VersionIni.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(VersionIniDefaults, FirstDeviceAndItsFirstModelUnlessGiven)
{
    struct Case
    {
        const char* devices;
        const char* device;
        const char* model;
        const char* wantDevice;
        const char* wantModel;
    };
    const Case cases[] = {
        {"sup_devices=UPS1,UPS2\nUPS1=S:1,T:2\nUPS2=T:3\n", "", "", "UPS1", "S"},
        {"UPS1=S:1,T:2\nUPS2=T:3\n", "ups2", "", "ups2", "T"},
        {"UPS1=S:1\n", "", "Q", "UPS1", "Q"},
        {"UPS1=S:1\n", "UPS9", "", "UPS9", ""},
        {"UPS1=S:1\n", "X", "Y", "X", "Y"},
        {"", "", "", "", ""},
    };
    testenv::ScratchDir dir;
    for (const auto& c : cases) {
        const std::string path = dir / "version.ini";
        ASSERT_TRUE(testenv::WriteFile(path, std::string("[Archive]\nadapter=kx16\n[Devices]\n") + c.devices));
        CVersionIni m;
        m.SetPath(path);
        std::string device = c.device, model = c.model;
        m.ChooseDefaults(device, model);
        EXPECT_EQ(device, c.wantDevice) << c.devices;
        EXPECT_EQ(model, c.wantModel) << c.devices;
    }
}

} // namespace

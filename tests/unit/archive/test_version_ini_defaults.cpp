// The device and model an action takes from the manifest when the caller names none.
#include "TestEnv.h"
#include "archive/VersionIni.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(VersionIniDefaults, FirstDeviceAndItsModelUnlessGiven)
{
    struct Case
    {
        const char* adapter;
        const char* devices;
        const char* device;
        const char* model;
        const char* wantDevice;
        const char* wantModel;
    };
    const Case cases[] = {
        {"kx16", "sup_devices=UPS1,UPS2\nUPS1=S:1,T:2\nUPS2=T:3\n", "", "", "UPS1", "S"},
        {"kx16", "UPS1=S:1,T:2\nUPS2=T:3\n", "ups2", "", "ups2", "T"},
        {"kx16", "UPS1=S:1\n", "", "Q", "UPS1", "Q"},
        {"kx16", "UPS1=S:1\n", "UPS9", "", "UPS9", ""},
        {"kx16", "UPS1=S:1\n", "X", "Y", "X", "Y"},
        {"kx16", "", "", "", "", ""},
        // A KX160 archive takes "FULL"'s letter whatever its pairs say; a KX12 one every device.
        {"kx160", "DEV1=S:1\nDEV2=F:2\n", "", "", "DEV1", "F"},
        {"kx160", "DEV1=S:1\n", "DEV1", "S", "DEV1", "S"},
        {"kx12", "DEV1=T:1\n", "", "", "ALL", "S"},
    };
    testenv::ScratchDir dir;
    for (const auto& c : cases) {
        const std::string path = dir / "version.ini";
        ASSERT_TRUE(testenv::WriteFile(path, std::string("[Version]\nadapter=") + c.adapter + "\n[Devices]\n" + c.devices));
        CVersionIni m;
        m.SetPath(path);
        std::string device = c.device, model = c.model;
        m.ChooseDefaults(device, model);
        EXPECT_EQ(device, c.wantDevice) << c.devices;
        EXPECT_EQ(model, c.wantModel) << c.devices;
    }
}

} // namespace

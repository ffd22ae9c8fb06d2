// COM numbers: the machine's serial devices in a stable order, [SerialPorts] of the settings file,
// and paths named at run time.
#include "TestEnv.h"
#include "app/Settings.h"
#include "links/pcomm/SerialPortList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Numbers are compared as numbers, so ttyS2 would come before ttyS10. Names without a number, or
// with other characters after it, are left out.
TEST(SerialPortList, SystemDevicesInKindAndNumberOrder)
{
    testenv::ScratchDir dev, sys;
    for (const char* n : {"ttyS10", "ttyS2", "ttyS0", "ttyUSB1", "ttyUSB0", "ttyACM0", "tty", "ttyUSBx", "ttyS1a", "null"})
        ASSERT_TRUE(testenv::WriteFile(dev / n, ""));
    // ttyS2 is a slot without a UART; ttyS0 has one; ttyS10 says nothing (kept).
    for (auto [name, type] : {std::pair{"ttyS2", "0\n"}, std::pair{"ttyS0", "4\n"}}) {
        ::mkdir((sys / name).c_str(), 0755);
        // The type file lies in the device's own folder, which therefore has to be made first.
        // Type 0 drops ttyS2 from the list.
        ASSERT_TRUE(testenv::WriteFile(sys / name + "/type", type));
    }
    const std::vector<std::string> want = {dev / "ttyS0", dev / "ttyS10", dev / "ttyUSB0", dev / "ttyUSB1", dev / "ttyACM0"};
    EXPECT_EQ(CSerialPortList::SystemDevices(dev.Path(), sys.Path()), want);
}

TEST(SerialPortList, SettingsAndRuntimePaths)
{
    testenv::ConfigScope config;
    // The key is the port's name, the value its path. Resolve then finds number 7 by either of
    // them, whatever the case of the name.
    ASSERT_TRUE(CSettings::Set("COM7", "/dev/ttyFake7", CSettings::kSerialPortsSection));
    EXPECT_EQ(CSerialPortList::PathOf(7), "/dev/ttyFake7");
    EXPECT_EQ(CSerialPortList::Resolve("com7"), 7);
    EXPECT_EQ(CSerialPortList::Resolve("/dev/ttyFake7"), 7);
    bool listed = false;
    for (const auto& p : CSerialPortList::List()) {
        if (p.number == 7) listed = p.path == "/dev/ttyFake7" && p.Name() == "COM7";
        EXPECT_NE(p.path, "") << p.number;
    }
    EXPECT_TRUE(listed);

    // A path the settings do not know gets a number of its own, which must stay the same when it
    // is asked for again.
    const int n = CSerialPortList::Resolve("/dev/pts/runtime-test");
    EXPECT_GE(n, CSerialPortList::kFirstRuntimeNumber);
    EXPECT_EQ(CSerialPortList::Resolve("/dev/pts/runtime-test"), n);
    EXPECT_EQ(CSerialPortList::PathOf(n), "/dev/pts/runtime-test");

    // COM0 and COM256 fail for their numbers, the last two because they are neither a COM name nor
    // an absolute path.
    for (const char* bad : {"", "COM", "COMx", "COM0", "COM256", "ttyS0", "relative/path"})
        EXPECT_EQ(CSerialPortList::Resolve(bad), -1) << bad;
}

} // namespace

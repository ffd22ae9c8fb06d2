#pragma once
// The COM numbers of this machine's serial ports. The system's devices (/dev/ttyS* with a UART
// behind them, /dev/ttyUSB*, /dev/ttyACM*) are numbered COM1 upward in that order, each kind by
// its own number; [SerialPorts] COM<n>=<path> of the settings file adds ports or renumbers one
// (a device named there keeps only that number). A path given by the user directly (the CLI's
// --port /dev/...) gets a number of its own for the life of the process.
#include <string>
#include <vector>

struct tagSERIALPORT
{
    int number;        // n of COMn
    std::string path;  // device path
    std::string Name() const { return "COM" + std::to_string(number); }
};

class CSerialPortList
{
public:
    static constexpr int kMaxNumber = 255;
    // Numbers given to paths named at run time start here, above every COM number of the list.
    static constexpr int kFirstRuntimeNumber = 256;

    // The ports as listed now, by number.
    static std::vector<tagSERIALPORT> List();
    // The device path of COMn; empty when there is none.
    static std::string PathOf(int number);
    // "COMn" (any case) or a device path -> the port's number; -1 for a name that is neither.
    static int Resolve(const std::string& nameOrPath);

    // The machine's devices under `devDir` (normally /dev), with `sysDir` (/sys/class/tty) telling
    // which ttyS have a UART; for tests of the numbering.
    static std::vector<std::string> SystemDevices(const std::string& devDir, const std::string& sysDir);
};

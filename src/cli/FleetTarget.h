#pragma once
// One adapter of a fleet upgrade: where it is and what its single upgrade is told. Empty fields take
// the value given for the whole run on the command line.
#include <string>

struct tagFleetTarget
{
    std::string address;
    std::string serial;
    std::string device;
    std::string model;
    std::string params;
    std::string port;
    std::string origin;  // "FILE:LINE" or "--address", for messages
};

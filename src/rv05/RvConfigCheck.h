#pragma once
// What a configuration file loaded into a scratch record must hold before any of it is written to a
// converter: values a converter can take, so that a bad file changes nothing instead of half of it.
#include "discovery/Rv05FoundInfo.h"

#include <string>

// The first field that no converter can take ("port 1 baud rate 12345"), or empty when every value
// can be written. network: the network values are checked too (only then are they written).
std::string FirstBadConfigValue(const CRv05FoundInfo& record, bool network);

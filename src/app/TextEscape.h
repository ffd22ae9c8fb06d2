#pragma once
// Text from outside (adapters, servers, peers) made safe to show on one line: control characters
// could end a line, forge another one or drive the terminal.
#include <string>

// Every byte below 0x20 and 0x7F written as "\xNN"; everything else unchanged.
std::string EscapeControlChars(const std::string& text);

#pragma once
// The archive creator's command-line mode, as the application starts it for a command line holding
// "-t:": builds the archive without user interaction and answers the creator's code (0 = archive
// created, negative on failure). The archive creator defines this function; until it is linked in,
// a default answers -1.
#include <string>

int RunArchiveCreatorCommandLine(const std::string& cmdLine);

#pragma once
// The program's command line, read as the platform hands it over: one text.
#include <string>

class CCommandLine
{
public:
    // argv[1..] joined with single blanks.
    static std::string Join(int argc, char** argv);
    // Command-line (archive creator) mode: the text "-t:" anywhere.
    static bool IsCreatorMode(const std::string& cmdLine);
    // Window mode: leading white space removed; the text between the first two double quotes when
    // there are two, else the whole remainder.
    static std::string ArchivePath(const std::string& cmdLine);
    // The value of a key such as "-t:": from after the colon to the next blank or the end.
    // False when the key is absent.
    static bool KeyValue(const std::string& cmdLine, const char* key, std::string& value);
};

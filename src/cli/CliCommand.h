#pragma once
// dravist-cli's sub-commands register themselves here, one file each.
#include <string>
#include <vector>

struct CliCommand
{
    const char* name;
    const char* usage;  // one or more lines for --help
    int (*run)(const std::vector<std::string>& args);  // args after the command name
};

class CCliRegistry
{
public:
    static void Add(const CliCommand& c);
    static const std::vector<CliCommand>& All();
};

struct CliRegistrar
{
    explicit CliRegistrar(const CliCommand& c) { CCliRegistry::Add(c); }
};

// "--name value" / "--name=value" options of a sub-command.
bool CliOption(const std::vector<std::string>& args, const char* name, std::string& value);
bool CliFlag(const std::vector<std::string>& args, const char* name);
// "--help" or "-h" among a sub-command's arguments: its usage instead of its work.
bool CliWantsHelp(const std::vector<std::string>& args);
// Every "--address" value is a dotted IPv4 address; else false with the first one that is not.
bool CliAddressesDotted(const std::vector<std::string>& args, std::string& bad);

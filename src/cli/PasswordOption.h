#pragma once
// The adapter password of every dravist-cli command, in one of three forms: "--password P",
// "--password -" (standard input, not echoed on a terminal) or "--password-file F" (its first line).
// Only the first puts the password in the process list, where other users see it. A file's or the
// input's line is at most a few hundred bytes. While a password is held the process does not dump
// core (CNoDumpScope).
#include <string>
#include <vector>

// The lines of --help that say so, for every command that takes a password.
#define CLI_PASSWORD_USAGE "[--password P|- | --password-file F]"
// Continues a usage line after "...; ", with the indent of the usage texts.
#define CLI_PASSWORD_NOTE                                                           \
    "--password P is\n"                                                              \
    "                              visible to other users in the process list: use\n" \
    "                              --password - (read from standard input) or --password-file F"

// 1 given, 0 not given, -1 unreadable or given twice (with a line on standard error).
int PasswordOption(const std::vector<std::string>& args, std::string& password);

// Overwrites the password's characters before its memory is given back.
void WipePassword(std::string& password);

// While one lives the process is not dumpable: no core file, no debugger of the same user, no
// /proc/PID/mem for it, so a password in its memory does not leave it that way. Counted: the state
// before the first comes back when the last goes.
class CNoDumpScope
{
public:
    CNoDumpScope();
    ~CNoDumpScope();
    CNoDumpScope(const CNoDumpScope&) = delete;
    CNoDumpScope& operator=(const CNoDumpScope&) = delete;
};

// The scope of a password: the process is not dumpable in it, and the password is wiped at its
// end, whichever way the scope is left.
class CPasswordWipe
{
public:
    explicit CPasswordWipe(std::string& password) : m_password(password) {}
    ~CPasswordWipe() { WipePassword(m_password); }
    CPasswordWipe(const CPasswordWipe&) = delete;
    CPasswordWipe& operator=(const CPasswordWipe&) = delete;

private:
    CNoDumpScope m_noDump;
    std::string& m_password;
};

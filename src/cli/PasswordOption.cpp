/*
 * Settles where a command's password comes from: the command line, standard input or the first
 * line of a file. PasswordOption looks at both options, refuses the pair, and sends file and
 * standard input through the same line reader, so both treat line ends alike. The caller owns the
 * string it fills, which WipePassword can overwrite afterwards.
 */
#include "cli/PasswordOption.h"

#include "cli/CliCommand.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The first line of a stream, without its line end.
bool FirstLine(FILE* f, std::string& line)
{
    line.clear();
    for (int c; (c = std::fgetc(f)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // End of input is no error: an empty stream gives an empty line and true.
    return !std::ferror(f);
}

// From standard input; on a terminal asked for and not echoed.
bool ReadPasswordFromStdin(std::string& password)
{
    termios old{};
    const bool tty = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        // old stays untouched, as it is what puts the echo back after the read, also when the read
        // fails.
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        std::fprintf(stderr, "Password: ");
        std::fflush(stderr);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool ok = FirstLine(stdin, password);
    if (tty) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
        std::fprintf(stderr, "\n");
    }
    return ok;
}

} // namespace

int PasswordOption(const std::vector<std::string>& args, std::string& password)
{
    std::string file;
    const bool fromFile = CliOption(args, "password-file", file);
    if (!CliOption(args, "password", password)) {
        if (!fromFile) return 0;
        std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(file.c_str(), "r"), std::fclose);
        if (!f || !FirstLine(f.get(), password)) {
            std::fprintf(stderr, "dravist-cli: cannot read the password file %s: %s\n", file.c_str(), std::strerror(errno));
            return -1;
        }
        return 1;
    }
    if (fromFile) {
        std::fprintf(stderr, "dravist-cli: give either --password or --password-file\n");
        return -1;
    }
    if (password == "-" && !ReadPasswordFromStdin(password)) {
        std::fprintf(stderr, "dravist-cli: cannot read the password from standard input\n");
        return -1;
    }
    return 1;
}

void WipePassword(std::string& password)
{
    // volatile: the stores are not dropped as dead before the string goes.
    volatile char* p = password.data();
    // Must run before clear(), which sets the size to 0 and would leave the loop nothing to
    // overwrite.
    for (size_t i = 0; i < password.size(); ++i) p[i] = '\0';
    password.clear();
}

#include "cli/VerifyOption.h"

#include <cstdio>

namespace {
constexpr const char kFlag[] = "--verify";
constexpr const char kValued[] = "--verify=";
}  // namespace

bool IsVerifyOption(const std::string& arg)
{
    return arg == kFlag || arg.rfind(kValued, 0) == 0;
}

int VerifyOption(const std::vector<std::string>& args, EVerify& mode)
{
    mode = EVerify::None;
    int given = 0;
    for (const auto& a : args) {
        if (a == kFlag) {
            mode = EVerify::Size;
            given = 1;
        } else if (a.rfind(kValued, 0) == 0) {
            if (!verifymode::Parse(a.substr(sizeof kValued - 1), mode)) {
                std::fprintf(stderr, "dravist-cli upgrade: %s: the check is size, full or none\n", a.c_str());
                return -1;
            }
            given = 1;
        }
    }
    return given;
}

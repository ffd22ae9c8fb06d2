#include "upgrade/VerifyMode.h"

#include "base/Text.h"

namespace verifymode {

namespace {
struct tagModeName
{
    EVerify mode;
    const char* name;
};
constexpr tagModeName kNames[] = {{EVerify::None, "none"}, {EVerify::Size, "size"}, {EVerify::Full, "full"}};
}  // namespace

const char* Name(EVerify mode)
{
    for (const auto& n : kNames)
        if (n.mode == mode) return n.name;
    return "none";
}

bool Parse(const std::string& text, EVerify& mode)
{
    const std::string lower = text::Lower(text);
    for (const auto& n : kNames) {
        if (lower == n.name) {
            mode = n.mode;
            return true;
        }
    }
    return false;
}

}  // namespace verifymode

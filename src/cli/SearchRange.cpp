#include "cli/SearchRange.h"

#include "discovery/Kx16Locator.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace searchrange {

namespace {
constexpr int64_t kTimerMs = 200;
}

bool Parse(const std::string& text, tagRange& range, std::string& why)
{
    const size_t slash = text.find('/');
    in_addr a{};
    char* end = nullptr;
    const long prefix = slash == std::string::npos ? -1 : std::strtol(text.c_str() + slash + 1, &end, 10);
    if (slash == std::string::npos || inet_pton(AF_INET, text.substr(0, slash).c_str(), &a) != 1 || !end || *end ||
        slash + 1 == text.size() || prefix < 0 || prefix > 32) {
        why = "takes a network as A.B.C.D/P";
        return false;
    }
    if (prefix < kMinPrefix) {
        why = "takes at most a /16 (65536 addresses)";
        return false;
    }
    const uint32_t mask = prefix == 0 ? 0 : ~uint32_t(0) << (32 - prefix);
    const uint32_t net = ntohl(a.s_addr) & mask;
    const uint32_t top = net >> 24;
    if (top == 0 || top >= 224) {
        why = "names no network an adapter can be in";
        return false;
    }
    const uint64_t size = uint64_t(1) << (32 - prefix);
    range.first = size > 2 ? net + 1 : net;
    range.count = uint32_t(size > 2 ? size - 2 : size);
    return true;
}

bool ParseRate(const std::string& text, int maxRate, int& rate)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < 1 || v > maxRate) return false;
    rate = int(v);
    return true;
}

int SearchSeconds(int seconds, uint64_t hellos, int rate)
{
    if (hellos == 0 || rate < 1) return seconds;
    return std::max<int>(seconds, int((hellos + uint64_t(rate) - 1) / uint64_t(rate)) + kTailSeconds);
}

void RunLocator(CKx16Locator& locator, int seconds, const std::function<void()>& afterStep)
{
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) break;
        locator.WaitNextStep(uint32_t(std::min<int64_t>(left, kTimerMs)));
        locator.Poll();
        afterStep();
    }
    locator.Stop();
}

}  // namespace searchrange

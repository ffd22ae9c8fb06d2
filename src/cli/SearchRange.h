#pragma once
// The --range option of the searches: a routed network given as A.B.C.D/P, searched by a hello to
// each of its addresses at a bounded rate instead of the broadcast.
#include <cstdint>
#include <functional>
#include <string>

class CKx16Locator;

namespace searchrange {

// At most a /16 (65536 addresses), 1000 hellos a second unless --rate says other; the replies of
// the last hellos are awaited this long after they went out.
constexpr int kMinPrefix = 16;
constexpr int kDefaultRate = 1000;
constexpr int kTailSeconds = 2;

struct tagRange
{
    uint32_t first = 0, count = 0;  // host order
};

// "A.B.C.D/P" with P from 16 to 32, in no network an adapter cannot be in (0.0.0.0/8, multicast and
// above). The range's own network and broadcast addresses are left out (not for /31 and /32).
bool Parse(const std::string& text, tagRange& range, std::string& why);

// --rate N: 1 to maxRate; false for anything else.
bool ParseRate(const std::string& text, int maxRate, int& rate);

// How long a search of hellos addresses at rate a second lasts: at least seconds, and until its
// last hello had time for an answer.
int SearchSeconds(int seconds, uint64_t hellos, int rate);

// Runs a started locator search for seconds, a step at least every 200 ms as the window's timer
// does, afterStep after each, and stops it.
void RunLocator(CKx16Locator& locator, int seconds, const std::function<void()>& afterStep);

}  // namespace searchrange

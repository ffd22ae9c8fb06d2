#pragma once
// The one form in which every benchmark with a peer reports: our time over the peer's, pair by
// pair (below 1: ours is faster), as the median of the pairs with their spread, beside the median
// and spread of either side's times, and the goal when there is one. Pairs run ours first, then
// the peer, then ours again (ours, peer, ours, peer): a machine that slows down or speeds up during
// the run weighs on both sides alike.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace benchratio {

struct tagSpread
{
    double median = 0, low = 0, high = 0;
};

inline tagSpread Spread(std::vector<double> v)
{
    tagSpread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.low = v.front();
    s.high = v.back();
    return s;
}

// The times of one benchmark's pairs, in the same unit.
struct tagPairs
{
    std::vector<double> ours, peer;

    // One pair: ours, then the peer; each answers its time, below 0 on a failure. False (nothing
    // added) when either failed.
    template <class Ours, class Peer>
    bool Run(const Ours& ours_, const Peer& peer_)
    {
        const double o = ours_();
        if (o < 0) return false;
        const double p = peer_();
        if (p < 0) return false;
        ours.push_back(o);
        peer.push_back(p);
        return true;
    }
    // The ratio of each pair, ours over the peer's.
    std::vector<double> Ratios() const
    {
        std::vector<double> r;
        for (size_t i = 0; i < ours.size() && i < peer.size(); ++i)
            if (peer[i] > 0) r.push_back(ours[i] / peer[i]);
        return r;
    }
    // The median of the pairs' ratios (0 without pairs).
    double Ratio() const { return Spread(Ratios()).median; }

    // Prints the line of the form
    //   ratio <what>: ours/<peer> 0.93 [0.85..1.10] over 7 pairs; ours 52.8 ms [48.1..60.2], <peer> 56.1 ms
    //   [50.3..66.0]; goal at most 1.20: met
    // goal <= 0: none. Answers the median ratio.
    double Print(const std::string& what, const std::string& peerName, const char* unit, double goal = -1) const
    {
        const tagSpread r = Spread(Ratios()), o = Spread(ours), p = Spread(peer);
        std::printf("ratio %s: ours/%s %.2f [%.2f..%.2f] over %zu pairs; ours %.3g %s [%.3g..%.3g], %s %.3g %s "
                    "[%.3g..%.3g]",
                    what.c_str(), peerName.c_str(), r.median, r.low, r.high, ours.size(), o.median, unit, o.low,
                    o.high, peerName.c_str(), p.median, unit, p.low, p.high);
        if (goal > 0) std::printf("; goal at most %.2f: %s", goal, r.median <= goal ? "met" : "NOT met");
        std::printf("\n");
        std::fflush(stdout);
        return r.median;
    }
};

}  // namespace benchratio

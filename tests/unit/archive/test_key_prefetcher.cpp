// Keys derived ahead: taken once derived, waited for while a worker is at them, derived in place when
// not asked for, asked with another salt, forgotten or failed; workers added only while takes find
// their keys late; workers stop with work still queued.
#include "archive/tpack/KeyPrefetcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Keys = std::vector<uint8_t>;

std::vector<uint8_t> Salt(uint8_t v) { return std::vector<uint8_t>(CKeyPrefetcher::kSalt, v); }

Keys Expected(uint8_t v)
{
    Keys k(CKeyPrefetcher::kKeys);
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(v ^ i);
    return k;
}

// A derivation that counts its calls per salt, can be held at its start, and fails for chosen salts
// (the first time only).
struct FakeDerive
{
    std::mutex lock;
    std::condition_variable changed;
    std::map<uint8_t, int> calls;
    int started = 0;
    bool held = false;
    std::thread::id free;  // derivations on this thread are never held
    std::map<uint8_t, bool> failOnce;

    CKeyPrefetcher::Derive Fn()
    {
        return [this](const uint8_t* salt, uint8_t* keys) {
            std::unique_lock<std::mutex> g(lock);
            ++started;
            changed.notify_all();
            changed.wait(g, [this] { return !held || std::this_thread::get_id() == free; });
            ++calls[salt[0]];
            changed.notify_all();
            if (failOnce[salt[0]]) {
                failOnce[salt[0]] = false;
                return false;
            }
            const Keys k = Expected(salt[0]);
            std::copy(k.begin(), k.end(), keys);
            return true;
        };
    }
    int Calls(uint8_t v)
    {
        std::lock_guard<std::mutex> g(lock);
        return calls[v];
    }
    // Waits (bounded) until salt v has been derived n times.
    bool WaitCalls(uint8_t v, int n)
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::seconds(30), [&] { return calls[v] >= n; });
    }
    void Hold(bool on)
    {
        std::lock_guard<std::mutex> g(lock);
        held = on;
        changed.notify_all();
    }
};

Keys Take(CKeyPrefetcher& p, int64_t id, uint8_t salt, bool* ok = nullptr)
{
    Keys k(CKeyPrefetcher::kKeys);
    const bool r = p.Take(id, Salt(salt).data(), k.data());
    if (ok) *ok = r;
    return k;
}

TEST(KeyPrefetcher, AheadIsTakenOnceAndOtherwiseDerivedInPlace)
{
    FakeDerive d;
    auto wakeOnCall = [&d](uint8_t v) { return d.WaitCalls(v, 1); };
    CKeyPrefetcher p(d.Fn(), 2);
    for (uint8_t v = 1; v <= 3; ++v) p.Ahead(v, Salt(v).data());
    EXPECT_TRUE(p.Has(2));
    for (uint8_t v = 1; v <= 3; ++v) ASSERT_TRUE(wakeOnCall(v));
    for (uint8_t v = 1; v <= 3; ++v) EXPECT_EQ(Take(p, v, v), Expected(v));
    for (uint8_t v = 1; v <= 3; ++v) EXPECT_EQ(d.Calls(v), 1) << int(v);
    EXPECT_FALSE(p.Has(2));  // taken keys are not kept

    EXPECT_EQ(Take(p, 9, 9), Expected(9));  // never asked for
    EXPECT_EQ(d.Calls(9), 1);

    // Asked for with one salt, read with another: the keys of the salt read.
    p.Ahead(4, Salt(4).data());
    ASSERT_TRUE(wakeOnCall(4));
    EXPECT_EQ(Take(p, 4, 5), Expected(5));
}

TEST(KeyPrefetcher, TakeWaitsForTheWorkerAtIt)
{
    FakeDerive d;
    CKeyPrefetcher p(d.Fn(), 1);
    d.Hold(true);
    p.Ahead(1, Salt(1).data());
    {
        std::unique_lock<std::mutex> g(d.lock);
        ASSERT_TRUE(d.changed.wait_for(g, std::chrono::seconds(30), [&] { return d.started == 1; }));
    }
    Keys got;
    std::thread taker([&] { got = Take(p, 1, 1); });
    d.Hold(false);
    taker.join();
    EXPECT_EQ(got, Expected(1));
    EXPECT_EQ(d.Calls(1), 1);
}

TEST(KeyPrefetcher, WorkersAreAddedWhileTakesFindTheirKeysLate)
{
    FakeDerive d;
    d.free = std::this_thread::get_id();  // derivations in Take are never held
    CKeyPrefetcher p(d.Fn(), 3);
    EXPECT_EQ(p.Workers(), 1u);
    // Every worker held at the first job it takes: the others wait in the queue, and each take
    // finds its keys late.
    d.Hold(true);
    for (uint8_t v = 10; v <= 16; ++v) p.Ahead(v, Salt(v).data());
    {
        std::unique_lock<std::mutex> g(d.lock);
        ASSERT_TRUE(d.changed.wait_for(g, std::chrono::seconds(30), [&] { return d.started == 1; }));
    }
    EXPECT_EQ(Take(p, 11, 11), Expected(11));
    EXPECT_EQ(p.Workers(), 1u);
    EXPECT_EQ(Take(p, 12, 12), Expected(12));
    EXPECT_EQ(p.Workers(), 2u);  // the second worker takes 13
    EXPECT_EQ(Take(p, 14, 14), Expected(14));
    EXPECT_EQ(Take(p, 15, 15), Expected(15));
    EXPECT_EQ(p.Workers(), 3u);  // the most: the third takes 16
    d.Hold(false);
    for (uint8_t v : {10, 13, 16}) EXPECT_EQ(Take(p, v, v), Expected(v));
    EXPECT_EQ(p.Workers(), 3u);
}

TEST(KeyPrefetcher, ForgottenFailedAndNoWorkers)
{
    FakeDerive d;
    {
        CKeyPrefetcher p(d.Fn(), 2);
        d.failOnce[2] = true;
        for (uint8_t v = 1; v <= 3; ++v) p.Ahead(v, Salt(v).data());
        for (uint8_t v = 1; v <= 3; ++v) ASSERT_TRUE(d.WaitCalls(v, 1));
        p.Keep(2, 2);
        EXPECT_FALSE(p.Has(1));
        EXPECT_TRUE(p.Has(2));
        EXPECT_FALSE(p.Has(3));
        EXPECT_EQ(Take(p, 1, 1), Expected(1));  // forgotten: derived again
        EXPECT_EQ(d.Calls(1), 2);
        bool ok = false;
        EXPECT_EQ(Take(p, 2, 2, &ok), Expected(2));  // failed ahead: derived again
        EXPECT_TRUE(ok);
        EXPECT_EQ(d.Calls(2), 2);
        d.failOnce[7] = true;
        Take(p, 7, 7, &ok);
        EXPECT_FALSE(ok);
    }
    {
        CKeyPrefetcher none(d.Fn(), 0);
        none.Ahead(5, Salt(5).data());
        EXPECT_FALSE(none.Has(5));
        EXPECT_EQ(Take(none, 5, 5), Expected(5));
    }
    {
        // Stopped while a derivation is held and more are queued: no hang, nothing left running.
        auto p = std::make_unique<CKeyPrefetcher>(d.Fn(), 1);
        d.Hold(true);
        for (uint8_t v = 10; v < 20; ++v) p->Ahead(v, Salt(v).data());
        {
            std::unique_lock<std::mutex> g(d.lock);
            ASSERT_TRUE(d.changed.wait_for(g, std::chrono::seconds(30), [&] { return d.started > 0; }));
        }
        std::thread stop([&] { p.reset(); });
        d.Hold(false);
        stop.join();
        EXPECT_EQ(p, nullptr);
    }
}

}  // namespace

// The worker pool: every item once whatever the thread count, slots that
// name one participant each, nested passes inline, fixed teams, the static
// split, passes from several host threads at once, and workers that stop
// with the module's last instance and come back on the next pass.
#include "framework/parallel.h"

#include "framework/framework.h"
#include "ffhost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// What one pass did: how often each item ran, on which thread and in
// which slot, and whether two participants ever held one slot at once.
struct PassRecord {
    std::vector<std::atomic<int>> runs;
    std::vector<std::thread::id> threadOf;
    std::vector<int> slotOf;
    std::atomic<int> slotHeld[kMaxParallelThreads]{};
    std::atomic<bool> slotShared{false}, outsideWork{false};
    std::thread::id caller = std::this_thread::get_id();

    explicit PassRecord(int count) : runs(count), threadOf(count), slotOf(count, -1) {}

    void item(int item, int slot) {
        const bool known = slot >= 0 && slot < kMaxParallelThreads;
        if (known && slotHeld[slot].exchange(1) != 0) slotShared = true;
        if (!inParallelWork()) outsideWork = true;
        if (runs[item].fetch_add(1) == 0) {
            threadOf[item] = std::this_thread::get_id();
            slotOf[item] = slot;
        }
        // Long enough that participants overlap.
        volatile int sink = 0;
        for (int i = 0; i < 300; ++i) sink = i;
        (void)sink;
        if (known) slotHeld[slot].store(0);
    }
};

void recordItem(void *record, int item, int slot) { static_cast<PassRecord *>(record)->item(item, slot); }

// Every item once, in a slot below `threads`; a slot is one thread's and a
// thread keeps its slot; at most `threads` threads took part.
::testing::AssertionResult soundPass(const PassRecord &r, int threads) {
    std::map<int, std::thread::id> threadOfSlot;
    std::map<std::thread::id, int> slotOfThread;
    for (size_t i = 0; i < r.runs.size(); ++i) {
        if (r.runs[i] != 1)
            return ::testing::AssertionFailure() << "item " << i << " ran " << r.runs[i] << " times";
        const int slot = r.slotOf[i];
        if (slot < 0 || slot >= threads)
            return ::testing::AssertionFailure() << "item " << i << " in slot " << slot << " of " << threads;
        if (threadOfSlot.emplace(slot, r.threadOf[i]).first->second != r.threadOf[i] ||
            slotOfThread.emplace(r.threadOf[i], slot).first->second != slot)
            return ::testing::AssertionFailure() << "slot " << slot << " and its thread do not pair up at item " << i;
    }
    if (r.slotShared) return ::testing::AssertionFailure() << "two participants held one slot at once";
    if (r.outsideWork) return ::testing::AssertionFailure() << "inParallelWork() was false inside an item";
    if ((int)slotOfThread.size() > threads)
        return ::testing::AssertionFailure() << slotOfThread.size() << " threads for a pass of " << threads;
    return ::testing::AssertionSuccess();
}

bool onCallerOnly(const PassRecord &r) {
    for (const std::thread::id &id : r.threadOf)
        if (id != r.caller) return false;
    return true;
}

class Pool : public ::testing::Test {
protected:
    void TearDown() override { setParallelThreads(0); }
};

TEST_F(Pool, EveryItemRunsOnceInASlotOfItsOwn) {
    const int counts[] = {0, 1, 2, 3, 7, 64, 1001};
    for (int threads = 1; threads <= 9; ++threads) {
        setParallelThreads(threads);
        ASSERT_EQ(parallelThreads(), threads);
        for (int count : counts) {
            // 0: the chosen count; fewer, and more, than chosen.
            for (int requested : {0, 2, threads + 3}) {
                SCOPED_TRACE(::testing::Message() << count << " items, " << threads << " threads, asked for "
                                                  << requested);
                PassRecord record(count);
                runParallel(count, requested, recordItem, &record);
                EXPECT_FALSE(inParallelWork());
                EXPECT_TRUE(soundPass(record, requested ? requested : threads));
                if (threads == 1 && requested == 0) {
                    EXPECT_TRUE(onCallerOnly(record));
                }
            }
        }
    }
    // More threads than a pass may have.
    PassRecord record(1000);
    runParallel(1000, kMaxParallelThreads + 36, recordItem, &record);
    EXPECT_TRUE(soundPass(record, kMaxParallelThreads));
}

TEST_F(Pool, LambdaFormsPassItemsAndSlots) {
    setParallelThreads(4);
    std::vector<std::atomic<int>> seen(500);
    std::atomic<bool> badSlot{false};
    parallelFor(250, 0, [&](int item) { seen[item] += 1; });
    parallelForSlots(250, 3, [&](int item, int slot) {
        seen[250 + item] += 1;
        if (slot < 0 || slot >= 3) badSlot = true;
    });
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], 1) << "item " << i;
    EXPECT_FALSE(badSlot);
}

// A pass (or a team) started inside an item runs on that item's thread,
// and the item still counts as pool work afterwards. A team that cannot be
// had still covers the whole job: its members' static shares of it, all
// on this thread.
TEST_F(Pool, NestedPassesRunInlineOnTheItemsThread) {
    setParallelThreads(4);
    constexpr int kOuter = 24, kInner = 10, kShared = 13;
    std::vector<std::atomic<int>> innerRuns(kOuter * kInner), shareRuns(kOuter * kShared);
    std::atomic<int> faults{0};
    parallelFor(kOuter, 0, [&](int outer) {
        const std::thread::id here = std::this_thread::get_id();
        parallelForSlots(kInner, 0, [&](int inner, int slot) {
            if (std::this_thread::get_id() != here || slot < 0 || slot >= 4 || !inParallelWork()) ++faults;
            innerRuns[outer * kInner + inner] += 1;
        });
        parallelTeam(3, [&](int member, int members) {
            if (std::this_thread::get_id() != here) ++faults;
            long long begin, end;
            staticShare(kShared, member, members, &begin, &end);
            for (long long i = begin; i < end; ++i) shareRuns[outer * kShared + i] += 1;
        });
        if (!inParallelWork()) ++faults;
    });
    EXPECT_FALSE(inParallelWork());
    EXPECT_EQ(faults, 0);
    for (size_t i = 0; i < innerRuns.size(); ++i) ASSERT_EQ(innerRuns[i], 1) << "inner item " << i;
    for (size_t i = 0; i < shareRuns.size(); ++i) ASSERT_EQ(shareRuns[i], 1) << "team item " << i;
}

// Every member once; each member's draws run on from team to team as on a
// thread of its own (member 0 on the caller's generator), whatever the
// team's size and the thread count, with the pool stopped and started
// again in between.
TEST_F(Pool, TeamMembersKeepTheirOwnGenerators) {
    // The draws a generator in `state` gives, worked on a thread of its own.
    auto drawsFrom = [](uint32_t state, int count, uint32_t *after) {
        std::vector<int> draws;
        std::thread([&] {
            setRandomState(state);
            for (int i = 0; i < count; ++i) draws.push_back(randomDraw());
            *after = randomState();
        }).join();
        return draws;
    };
    resetRandomState();
    std::vector<uint32_t> expectedState(8, kFreshRandomState);
    for (int round = 0; round < 3; ++round) {
        for (int threads : {8, 3, 1}) {
            setParallelThreads(threads);
            for (int members = 1; members <= 8; ++members) {
                SCOPED_TRACE(::testing::Message() << "team of " << members << " on " << threads << " threads, round "
                                                  << round);
                expectedState[0] = randomState();
                std::vector<std::vector<int>> drawn(members);
                std::vector<std::atomic<int>> runs(members);
                std::atomic<int> wrongSize{0};
                parallelTeam(members, [&](int member, int count) {
                    if (count != members) ++wrongSize;
                    runs[member] += 1;
                    for (int i = 0; i < member + 2; ++i) drawn[member].push_back(randomDraw());
                });
                EXPECT_EQ(wrongSize, 0);
                for (int m = 0; m < members; ++m) {
                    ASSERT_EQ(runs[m], 1) << "member " << m;
                    uint32_t after = 0;
                    EXPECT_EQ(drawn[m], drawsFrom(expectedState[m], m + 2, &after)) << "member " << m;
                    expectedState[m] = after;
                }
                EXPECT_EQ(randomState(), expectedState[0]) << "the caller's generator ran on from member 0";
            }
            // The last instance goes: the workers stop, the generators stay.
            parallelInstanceMade();
            parallelInstanceReleased();
        }
    }
    setParallelThreads(0);
}

// A frame's wake-up is a pass of no items: passes right after it, from
// several host threads at once, still run every item once.
TEST_F(Pool, WakeUpsBeforePassesLoseNothing) {
    setParallelThreads(4);
    std::vector<std::thread> hosts;
    std::atomic<int> unsound{0};
    for (int h = 0; h < 3; ++h)
        hosts.emplace_back([&, h] {
            for (int p = 0; p < 150; ++p) {
                wakeParallelWorkers();
                if ((p + h) % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(p % 50));
                PassRecord record(1 + (p * 37 + h) % 300);
                runParallel((int)record.runs.size(), 0, recordItem, &record);
                if (!soundPass(record, 4)) ++unsound;
            }
        });
    for (std::thread &host : hosts) host.join();
    EXPECT_EQ(unsound, 0);
}

TEST(StaticShare, HandWorkedSplits) {
    struct Case {
        long long count;
        int members;
        std::vector<long long> begins, ends;
    };
    const Case cases[] = {
        {10, 4, {0, 3, 6, 8}, {3, 6, 8, 10}},
        {3, 5, {0, 1, 2, 3, 3}, {1, 2, 3, 3, 3}},
        {0, 3, {0, 0, 0}, {0, 0, 0}},
        {12, 4, {0, 3, 6, 9}, {3, 6, 9, 12}},
        {7, 1, {0}, {7}},
        {7, 7, {0, 1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6, 7}},
        // Past 32 bits: the first member takes the one left over.
        {10000000000LL, 3, {0, 3333333334LL, 6666666667LL}, {3333333334LL, 6666666667LL, 10000000000LL}},
    };
    for (const Case &c : cases) {
        for (int m = 0; m < c.members; ++m) {
            long long begin = -1, end = -1;
            staticShare(c.count, m, c.members, &begin, &end);
            EXPECT_EQ(begin, c.begins[m]) << c.count << " over " << c.members << ", member " << m;
            EXPECT_EQ(end, c.ends[m]) << c.count << " over " << c.members << ", member " << m;
        }
    }
}

// Several host threads pass at once. A pass that finds the pool taken runs
// on its caller; the pool's workers serve one pass at a time, so items of
// two passes never run on non-caller threads at the same time.
TEST_F(Pool, HostThreadsPassAtOnce) {
    setParallelThreads(4);
    constexpr int kHosts = 4, kPasses = 60, kItems = 200;
    // (pass id << 32) | items of that pass running on workers now.
    std::atomic<uint64_t> workerUse{0};
    std::atomic<int> shared{0}, unsound{0}, pooled{0};
    struct Context {
        PassRecord *record;
        std::atomic<uint64_t> *workerUse;
        std::atomic<int> *shared;
        uint64_t pass;
    };
    auto body = [](void *c, int item, int slot) {
        Context &context = *static_cast<Context *>(c);
        const bool onWorker = std::this_thread::get_id() != context.record->caller;
        if (onWorker) {
            uint64_t use = context.workerUse->load();
            for (;;) {
                if ((use & 0xffffffffu) != 0 && (use >> 32) != context.pass) {
                    ++*context.shared;
                    break;
                }
                const uint64_t next = (context.pass << 32) | ((use & 0xffffffffu) + 1);
                if (context.workerUse->compare_exchange_weak(use, next)) break;
            }
        }
        context.record->item(item, slot);
        if (onWorker) context.workerUse->fetch_sub(1);
    };
    std::vector<std::thread> hosts;
    for (int h = 0; h < kHosts; ++h)
        hosts.emplace_back([&, h] {
            for (int p = 0; p < kPasses; ++p) {
                PassRecord record(kItems);
                Context context{&record, &workerUse, &shared, (uint64_t)(h * kPasses + p + 1)};
                runParallel(kItems, 0, body, &context);
                if (!soundPass(record, 4) || inParallelWork()) ++unsound;
                if (!onCallerOnly(record)) ++pooled;
            }
        });
    for (std::thread &host : hosts) host.join();
    EXPECT_EQ(unsound, 0);
    EXPECT_EQ(shared, 0) << "two passes ran on the pool's workers at once";
    RecordProperty("passes that used workers", pooled.load());
}

// Workers start with the first pass; the last instance released stops them
// (the one before does not), and the next pass starts them again.
TEST_F(Pool, LastInstanceStopsTheWorkersAndTheNextPassStartsThem) {
    setParallelThreads(4);
    runParallel(64, 0, [](void *, int, int) {}, nullptr);
    parallelInstanceMade();
    parallelInstanceReleased();
    // Threads of earlier tests, joined, may linger in /proc a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int idle = threadsInProcess();
    for (int cycle = 0; cycle < 10; ++cycle) {
        SCOPED_TRACE(::testing::Message() << "cycle " << cycle);
        parallelInstanceMade();
        parallelInstanceMade();
        wakeParallelWorkers();
        EXPECT_EQ(threadsInProcess(), idle) << "a wake-up started workers";
        PassRecord record(300);
        runParallel(300, 0, recordItem, &record);
        EXPECT_TRUE(soundPass(record, 4));
        const int working = threadsInProcess();
        EXPECT_GT(working, idle);
        parallelInstanceReleased();
        EXPECT_EQ(threadsInProcess(), working) << "an instance is left; the workers stay";
        parallelInstanceReleased();
        EXPECT_TRUE(threadsSettleAt(idle)) << threadsInProcess() << " threads, " << idle << " before the pass";
    }
    // With one thread a pass needs no worker.
    setParallelThreads(1);
    PassRecord record(300);
    runParallel(300, 0, recordItem, &record);
    EXPECT_TRUE(soundPass(record, 1));
    EXPECT_TRUE(onCallerOnly(record));
    EXPECT_EQ(threadsInProcess(), idle);
    // A release with no instance left stops nothing and counts nothing.
    parallelInstanceReleased();
    setParallelThreads(3);
    parallelInstanceMade();
    PassRecord again(300);
    runParallel(300, 0, recordItem, &again);
    EXPECT_TRUE(soundPass(again, 3));
    EXPECT_GT(threadsInProcess(), idle);
    parallelInstanceReleased();
    EXPECT_TRUE(threadsSettleAt(idle));
}

// The pool reads the process environment (on Windows not the C runtime's
// copy of it); nullptr removes the variable.
void setThreadsVariable(const char *value) {
#if defined(_WIN32)
    SetEnvironmentVariableA("OMP_NUM_THREADS", value);
#else
    if (value)
        setenv("OMP_NUM_THREADS", value, 1);
    else
        unsetenv("OMP_NUM_THREADS");
#endif
}

// The default thread count comes from OMP_NUM_THREADS as it is when the
// pool starts: a change while the workers run waits for the next start.
TEST_F(Pool, EnvironmentCountIsReadWhenThePoolStarts) {
    const char *saved = std::getenv("OMP_NUM_THREADS");
    const std::string restore = saved ? saved : "";
    setParallelThreads(0);
    // Stops the workers and starts them with a pass, one instance left.
    auto restart = [] {
        parallelInstanceMade();
        parallelInstanceReleased();
        parallelInstanceMade();
        runParallel(16, 0, [](void *, int, int) {}, nullptr);
    };
    setThreadsVariable("3");
    restart();
    EXPECT_EQ(parallelThreads(), 3);
    PassRecord record(200);
    runParallel(200, 0, recordItem, &record);
    EXPECT_TRUE(soundPass(record, 3));
    setThreadsVariable("2");
    EXPECT_EQ(parallelThreads(), 3);
    parallelInstanceReleased();
    restart();
    EXPECT_EQ(parallelThreads(), 2);
    // A list, as OpenMP takes it for nested levels: the first entry counts.
    parallelInstanceReleased();
    setThreadsVariable("5,2");
    restart();
    EXPECT_EQ(parallelThreads(), 5);
    // setParallelThreads overrides it, and 0 goes back to it.
    setParallelThreads(7);
    EXPECT_EQ(parallelThreads(), 7);
    setParallelThreads(0);
    EXPECT_EQ(parallelThreads(), 5);
    parallelInstanceReleased();
    for (const char *unusable : {"0", "-4", "many", ""}) {
        setThreadsVariable(unusable);
        restart();
        EXPECT_GE(parallelThreads(), 1) << "OMP_NUM_THREADS=\"" << unusable << "\"";
        parallelInstanceReleased();
    }
    setThreadsVariable(saved ? restore.c_str() : nullptr);
}

// Threads make and release instances, each passing while it holds one,
// beside a thread that passes with no instance of its own: the count
// touches zero and the workers stop while other threads start passes.
TEST_F(Pool, InstancesComeAndGoWhileOtherThreadsPass) {
    setParallelThreads(4);
    constexpr int kCyclers = 3, kCycles = 200;
    std::atomic<int> unsound{0};
    std::atomic<bool> cycling{true};
    auto passes = [&](int n) {
        for (int p = 0; p < n; ++p) {
            PassRecord record(120);
            runParallel(120, 0, recordItem, &record);
            if (!soundPass(record, 4)) ++unsound;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kCyclers; ++t)
        threads.emplace_back([&] {
            for (int c = 0; c < kCycles; ++c) {
                parallelInstanceMade();
                passes(3);
                parallelInstanceReleased();
            }
        });
    std::thread bystander([&] {
        while (cycling) passes(1);
    });
    for (std::thread &thread : threads) thread.join();
    cycling = false;
    bystander.join();
    EXPECT_EQ(unsound, 0);
    // Everything still works once they are done.
    parallelInstanceMade();
    passes(3);
    parallelInstanceReleased();
    EXPECT_EQ(unsound, 0);
}

}  // namespace

// Passes of very different sizes back to back: a worker that wakes late
// from a pass must take nothing of it once the next pass has written its
// fields (it once ran an item of the old pass with the new count and
// counted it into the new pass, which then never ended).
TEST_F(Pool, LateWorkersTakeNothingFromTheNextPass) {
    setParallelThreads(8);
    std::vector<std::atomic<int>> small(2), large(300);
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::atomic<int>> &runs = round % 2 ? large : small;
        const int count = (int)runs.size();
        parallelFor(count, 0, [&](int item) { runs[item].fetch_add(1, std::memory_order_relaxed); });
        for (int item = 0; item < count; ++item)
            ASSERT_EQ(runs[item].exchange(0, std::memory_order_relaxed), 1) << "round " << round << " item " << item;
    }
    setParallelThreads(0);
}

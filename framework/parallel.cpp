// The worker pool behind parallel.h.
//
// One pass at a time owns the pool (`busy`); a caller that finds it taken
// by another host thread runs its pass inline, which gives the same bytes.
// The pass's description lives in the pool and is reused by the next pass,
// so a worker that wakes late may read the fields of a newer pass. The
// cursor guards against that: it holds the pass's epoch beside the next
// item, and an item is taken only by a compare-and-swap on (epoch, item).
// A pass is not replaced before every item is done, and a new pass moves
// the cursor to its own epoch before it writes a field, so whoever takes an
// item of pass e has read e's fields.
#include "parallel.h"

#include "framework.h"

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "windows_headers.h"

#if !defined(_WIN32)
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
static inline void cpuRelax() { _mm_pause(); }
#else
static inline void cpuRelax() {}
#endif

namespace {

// How long an idle thread looks for new work before it sleeps. Passes of
// one frame follow each other within microseconds; a host frame later is
// milliseconds away, and a spinning thread then only takes a processor
// from the host.
constexpr auto kSpinTime = std::chrono::microseconds(20);

// ---- the platform's threads, locks and sleeping -------------------------

// A word a thread can sleep on until somebody changes it and wakes it.
struct Parker {
    std::atomic<uint32_t> word;
#if defined(_WIN32)
    SRWLOCK lock;
    CONDITION_VARIABLE changed;
#endif
};

void sleepWhile(Parker &parker, uint32_t expected) {
#if defined(_WIN32)
    AcquireSRWLockExclusive(&parker.lock);
    while (parker.word.load() == expected) SleepConditionVariableSRW(&parker.changed, &parker.lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&parker.lock);
#else
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(&parker.word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
#endif
}

// After the word was changed: wakes every thread sleeping on it.
void wakeAll(Parker &parker) {
#if defined(_WIN32)
    // The sleeper checks the word under the lock, so passing through it
    // here means the sleeper either saw the change or is waiting.
    AcquireSRWLockExclusive(&parker.lock);
    ReleaseSRWLockExclusive(&parker.lock);
    WakeAllConditionVariable(&parker.changed);
#else
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(&parker.word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
#endif
}

struct Lock {
#if defined(_WIN32)
    SRWLOCK lock;
#else
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
#endif
};
#if defined(_WIN32)
void acquire(Lock &l) { AcquireSRWLockExclusive(&l.lock); }
bool tryAcquire(Lock &l) { return TryAcquireSRWLockExclusive(&l.lock) != 0; }
void release(Lock &l) { ReleaseSRWLockExclusive(&l.lock); }
typedef HANDLE ThreadHandle;
#else
void acquire(Lock &l) { pthread_mutex_lock(&l.lock); }
bool tryAcquire(Lock &l) { return pthread_mutex_trylock(&l.lock) == 0; }
void release(Lock &l) { pthread_mutex_unlock(&l.lock); }
typedef pthread_t ThreadHandle;
#endif

void yieldProcessor() {
#if defined(_WIN32)
    SwitchToThread();
#else
    sched_yield();
#endif
}

// ---- the pool -------------------------------------------------------------

constexpr int kMaxWorkers = kMaxParallelThreads - 1;

struct alignas(64) Worker {
    Parker asked;                    // epoch of the last pass it was asked to join
    std::atomic<uint32_t> sleeping;  // it sleeps, or is about to: wake it
    int index;
    uint32_t askedAtStart;  // what `asked` held before the thread started
    ThreadHandle thread;
};

struct Pool {
    // The pass in flight.
    std::atomic<uint64_t> cursor;  // epoch << 32 | next item
    std::atomic<ParallelItem> body;
    std::atomic<void *> context;
    std::atomic<int> count;
    std::atomic<int> threads;
    alignas(64) Parker finished;  // items done
    std::atomic<uint32_t> callerSleeping;

    alignas(64) std::atomic<bool> busy;  // a pass owns the fields above
    uint32_t epoch;                      // the last pass's; under busy
    std::atomic<bool> stopping;
    std::atomic<int> workerCount;

    // Starting and stopping workers, the instance count, the default
    // thread count and the processors below.
    Lock lifecycle;
    int instances;
    std::atomic<int> chosenThreads;  // setParallelThreads; 0: the default
    std::atomic<int> defaultThreads; // 0: not decided since the pool stopped
#if !defined(_WIN32)
    cpu_set_t processors;  // where workers run; none set: where they are made
#endif
    void *heldModule;  // our own reference on the library while workers exist

    Worker workers[kMaxWorkers];
};

// Constant-initialised and never destroyed: no code runs when the library
// is loaded or unloaded, and no thread starts before the first pass.
Pool pool;

// Team members draw from generators of their own, which run on from team
// to team, as a thread's own generator would if each member always ran on
// a thread of its own. Members 1 and up start where a fresh thread's
// generator does; member 0 takes the caller's. Guarded by `teamLock`.
constexpr std::array<uint32_t, kMaxParallelThreads> freshGenerators() {
    std::array<uint32_t, kMaxParallelThreads> states{};
    for (uint32_t &state : states) state = kFreshRandomState;
    return states;
}
std::array<uint32_t, kMaxParallelThreads> memberRandom = freshGenerators();
Lock teamLock;

// Dynamic TLS: a library with initial-exec TLS cannot be loaded again and
// again. Workers touch it when they start, so the block the loader makes
// for it on first use is made then, not during a frame.
thread_local bool runningPoolWork = false;

uint32_t epochOf(uint64_t cursor) { return (uint32_t)(cursor >> 32); }
uint32_t itemOf(uint64_t cursor) { return (uint32_t)cursor; }
// The item part of a cursor whose pass is not open yet: above any count.
constexpr uint64_t kNotOpen = 0xFFFFFFFFu;

int clampThreads(long n) { return n < 1 ? 1 : n > kMaxParallelThreads ? kMaxParallelThreads : (int)n; }

// OMP_NUM_THREADS as scripts and hosts already set it ("4", or a list of
// which the first entry counts); 0 when unset or unreadable.
int threadsFromEnvironment() {
    char text[64];
    if (!environmentText("OMP_NUM_THREADS", text, sizeof text)) return 0;
    char *end = nullptr;
    const long n = std::strtol(text, &end, 10);
    return end != text && n > 0 ? clampThreads(n) : 0;
}

// The processors the process may use. Windows keeps a mask for the
// process. Linux has one per thread only, and a host may pin a thread of
// its own (often the main one, which renders) to one processor: the
// process may use what any of its threads may. A process confined as a
// whole (taskset) has every thread on the same processors, and so stays
// on them; the control group's processors need no look of their own, as
// the system keeps every thread's mask within them. On Linux `mask` gets
// them, empty when they cannot be read.
#if defined(_WIN32)
int usableProcessors() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
    int n = 0;
    for (; process; process &= process - 1) ++n;
    return n;
}
#else
int usableProcessors(cpu_set_t *mask) {
    CPU_ZERO(mask);
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(tasks)) {
            const long thread = std::strtol(entry->d_name, nullptr, 10);
            cpu_set_t threadMask;
            if (thread > 0 && sched_getaffinity((pid_t)thread, sizeof threadMask, &threadMask) == 0)
                CPU_OR(mask, mask, &threadMask);
        }
        closedir(tasks);
    }
    if (CPU_COUNT(mask) == 0 && sched_getaffinity(0, sizeof *mask, mask) != 0) CPU_ZERO(mask);
    if (CPU_COUNT(mask) > 0) return CPU_COUNT(mask);
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (int)n : 1;
}
#endif

// With the lifecycle lock: the default thread count, and on Linux the
// processors the workers will run on. Decided when the module's first
// instance is made, not at its first pass: a host may pin its render
// thread between the two, and every library of the pack in the process
// must come to the same answer whichever of them ran a pass first.
int decideThreads() {
#if defined(_WIN32)
    const int processors = usableProcessors();
#else
    const int processors = usableProcessors(&pool.processors);
#endif
    int threads = threadsFromEnvironment();
    if (threads == 0) threads = clampThreads(processors);
    pool.defaultThreads.store(threads, std::memory_order_relaxed);
    return threads;
}

// The default thread count; with `lifecycleHeld` the caller holds the
// lifecycle lock already.
int defaultThreadCount(bool lifecycleHeld) {
    int threads = pool.defaultThreads.load(std::memory_order_relaxed);
    if (threads != 0) return threads;
    // A pass before any instance was made (the pool's own tests).
    if (!lifecycleHeld) acquire(pool.lifecycle);
    threads = pool.defaultThreads.load(std::memory_order_relaxed);
    if (threads == 0) threads = decideThreads();
    if (!lifecycleHeld) release(pool.lifecycle);
    return threads;
}

// ---- the library stays mapped while its workers exist ----------------------
//
// A host may unload the library with instances still alive (a hurried
// shutdown, a plug-in dropped after an error) while the workers sleep in
// its code. The loader tells a library that it goes only under the
// loader's lock (DllMain, destructors), where waiting for a thread to end
// deadlocks on Windows, and no thread can return into code that is gone.
// So the pool holds a reference of its own on the library from the start
// of its first worker until the workers are joined, when the module's last
// instance is released: unloaded with instances alive, the library stays
// loaded with its workers asleep; unloaded after them, it goes for good.
// False when the reference cannot be had: then no worker starts.
bool holdModule() {
    if (pool.heldModule) return true;
#if defined(_WIN32)
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&pool), &module))
        pool.heldModule = module;
#else
    Dl_info info;
    link_map *map = nullptr;
    if (!dladdr1(&pool, &info, reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP) || map == nullptr) return false;
    // The program itself (the pool built into a test) has no name.
    pool.heldModule = map->l_name[0] ? dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD) : dlopen(nullptr, RTLD_LAZY);
#endif
    return pool.heldModule != nullptr;
}

// Once no worker is left. The host still holds the library (it is calling
// into it), so this only gives our reference back.
void letModuleGo() {
    if (!pool.heldModule) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(pool.heldModule));
#else
    dlclose(pool.heldModule);
#endif
    pool.heldModule = nullptr;
}

void finishItem() {
    const uint32_t done = pool.finished.word.fetch_add(1) + 1;
    if (done == (uint32_t)pool.count.load(std::memory_order_relaxed) && pool.callerSleeping.load())
        wakeAll(pool.finished);
}

// Takes items of pass `epoch` until none is left.
void takeItems(uint32_t epoch, ParallelItem body, void *context, int count, int slot) {
    uint64_t cursor = pool.cursor.load(std::memory_order_acquire);
    while (epochOf(cursor) == epoch && itemOf(cursor) < (uint32_t)count) {
        if (!pool.cursor.compare_exchange_weak(cursor, cursor + 1, std::memory_order_acq_rel,
                                               std::memory_order_acquire))
            continue;
        body(context, (int)itemOf(cursor), slot);
        finishItem();
        cursor = pool.cursor.load(std::memory_order_acquire);
    }
}

void joinPass(uint32_t epoch, int slot) {
    if (epochOf(pool.cursor.load(std::memory_order_acquire)) != epoch) return;  // over and replaced
    // Acquire: if a field already holds a newer pass's value, that pass's
    // closing of the cursor is visible too, and no item of ours is taken.
    ParallelItem body = pool.body.load(std::memory_order_acquire);
    void *context = pool.context.load(std::memory_order_acquire);
    const int count = pool.count.load(std::memory_order_acquire);
    if (slot >= pool.threads.load(std::memory_order_acquire)) return;
    takeItems(epoch, body, context, count, slot);
}

uint32_t waitToBeAsked(Worker &worker, uint32_t handled) {
    uint32_t asked = worker.asked.word.load(std::memory_order_acquire);
    const auto giveUp = std::chrono::steady_clock::now() + kSpinTime;
    for (int round = 0; asked == handled; ++round) {
        cpuRelax();
        if ((round & 31) == 31 && std::chrono::steady_clock::now() > giveUp) break;
        asked = worker.asked.word.load(std::memory_order_acquire);
    }
    if (asked != handled) return asked;
    worker.sleeping.store(1);
    while ((asked = worker.asked.word.load()) == handled) sleepWhile(worker.asked, handled);
    worker.sleeping.store(0, std::memory_order_relaxed);
    return asked;
}

void workerLoop(Worker &worker) {
    runningPoolWork = true;
    uint32_t handled = worker.askedAtStart;
    for (;;) {
        handled = waitToBeAsked(worker, handled);
        if (pool.stopping.load(std::memory_order_acquire)) return;
        joinPass(handled, worker.index + 1);
    }
}

#if defined(_WIN32)
DWORD WINAPI workerEntry(LPVOID worker) {
    workerLoop(*static_cast<Worker *>(worker));
    return 0;
}
#else
void *workerEntry(void *worker) {
    workerLoop(*static_cast<Worker *>(worker));
    return nullptr;
}
#endif

bool startThread(Worker &worker) {
#if defined(_WIN32)
    worker.thread = CreateThread(nullptr, 0, workerEntry, &worker, 0, nullptr);
    return worker.thread != nullptr;
#else
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    // Not the mask of the thread that starts it, which a host may have
    // pinned to one processor.
    if (CPU_COUNT(&pool.processors) > 0)
        pthread_attr_setaffinity_np(&attributes, sizeof pool.processors, &pool.processors);
    const bool started = pthread_create(&worker.thread, &attributes, workerEntry, &worker) == 0;
    pthread_attr_destroy(&attributes);
    return started;
#endif
}

void joinThread(Worker &worker) {
#if defined(_WIN32)
    WaitForSingleObject(worker.thread, INFINITE);
    CloseHandle(worker.thread);
#else
    pthread_join(worker.thread, nullptr);
#endif
}

// With `busy` held: makes sure `wanted` workers run. Never waits for the
// lifecycle lock (its holder may be waiting for `busy`); the pass then
// makes do with the workers there are.
// All the workers the thread count allows start at once, so that a frame
// whose passes are light at first does not start threads later on.
int workersFor(int wanted) {
    int running = pool.workerCount.load(std::memory_order_acquire);
    if (running >= wanted || !tryAcquire(pool.lifecycle)) return running < wanted ? running : wanted;
    const int chosen = pool.chosenThreads.load(std::memory_order_relaxed);
    const int all = (chosen ? chosen : defaultThreadCount(true)) - 1;
    const int starting = wanted > all ? wanted : all;
    if (running == 0 && !holdModule()) {
        release(pool.lifecycle);
        return 0;
    }
    for (; running < starting; ++running) {
        Worker &worker = pool.workers[running];
        worker.index = running;
        worker.askedAtStart = worker.asked.word.load(std::memory_order_relaxed);
        worker.sleeping.store(0, std::memory_order_relaxed);
        if (!startThread(worker)) break;
    }
    if (running == 0) letModuleGo();
    pool.workerCount.store(running, std::memory_order_release);
    release(pool.lifecycle);
    return running < wanted ? running : wanted;
}

bool takePool() {
    bool expected = false;
    return pool.busy.compare_exchange_strong(expected, true, std::memory_order_acquire);
}

void givePoolBack() { pool.busy.store(false, std::memory_order_release); }

// Publishes a pass to workers [0, helpers) and returns its epoch.
uint32_t publishPass(ParallelItem body, void *context, int count, int threads) {
    const uint32_t epoch = ++pool.epoch;
    // The cursor moves to the new epoch, not yet open, before any field
    // changes: a worker late from the previous pass that reads a field
    // written below then fails its compare-and-swap on the old epoch
    // instead of taking an item with the previous cursor and these fields.
    pool.cursor.store((uint64_t)epoch << 32 | kNotOpen, std::memory_order_release);
    pool.body.store(body, std::memory_order_release);
    pool.context.store(context, std::memory_order_release);
    pool.count.store(count, std::memory_order_release);
    pool.threads.store(threads, std::memory_order_release);
    pool.finished.word.store(0, std::memory_order_relaxed);
    pool.cursor.store((uint64_t)epoch << 32, std::memory_order_release);
    for (int w = 0; w < threads - 1; ++w) {
        Worker &worker = pool.workers[w];
        worker.asked.word.store(epoch);
        if (worker.sleeping.load()) wakeAll(worker.asked);
    }
    return epoch;
}

// Waits for the items somebody took; none is left untaken by then.
void waitForItems(int count) {
    const uint32_t all = (uint32_t)count;
    const auto giveUp = std::chrono::steady_clock::now() + kSpinTime;
    for (int round = 0; pool.finished.word.load(std::memory_order_acquire) != all; ++round) {
        cpuRelax();
        if ((round & 31) == 31 && std::chrono::steady_clock::now() > giveUp) break;
    }
    pool.callerSleeping.store(1);
    for (uint32_t done; (done = pool.finished.word.load()) != all;) sleepWhile(pool.finished, done);
    pool.callerSleeping.store(0, std::memory_order_relaxed);
}

void runInline(int count, ParallelItem body, void *context) {
    const bool outer = runningPoolWork;
    runningPoolWork = true;
    for (int item = 0; item < count; ++item) body(context, item, 0);
    runningPoolWork = outer;
}

void stopWorkers() {
    while (!takePool()) yieldProcessor();  // a pass in flight ends soon
    const int running = pool.workerCount.load(std::memory_order_relaxed);
    pool.stopping.store(true, std::memory_order_release);
    for (int w = 0; w < running; ++w) {
        pool.workers[w].asked.word.fetch_add(1);
        wakeAll(pool.workers[w].asked);
    }
    for (int w = 0; w < running; ++w) joinThread(pool.workers[w]);
    letModuleGo();
    // The wake-up above moved the asked words one past the last pass's
    // epoch: the next pass must not take that value, or a new worker
    // would see no change and never join it.
    ++pool.epoch;
    pool.workerCount.store(0, std::memory_order_relaxed);
    pool.stopping.store(false, std::memory_order_relaxed);
    pool.defaultThreads.store(0, std::memory_order_relaxed);
    givePoolBack();
}

}  // namespace

int parallelThreads() {
    if (const int chosen = pool.chosenThreads.load(std::memory_order_relaxed)) return chosen;
    return defaultThreadCount(false);
}

void setParallelThreads(int threads) {
    pool.chosenThreads.store(threads <= 0 ? 0 : clampThreads(threads), std::memory_order_relaxed);
}

bool inParallelWork() { return runningPoolWork; }

void parallelInstanceMade() {
    acquire(pool.lifecycle);
    // Workers running with no instance (a pass of the pool's own tests)
    // keep the processors they were started on.
    if (pool.instances++ == 0 && pool.workerCount.load(std::memory_order_relaxed) == 0) decideThreads();
    release(pool.lifecycle);
}

void parallelInstanceReleased() {
    acquire(pool.lifecycle);
    if (pool.instances > 0 && --pool.instances == 0) stopWorkers();
    release(pool.lifecycle);
}

void wakeParallelWorkers() {
    const int threads = parallelThreads();
    if (threads <= 1 || runningPoolWork || pool.workerCount.load(std::memory_order_relaxed) == 0 || !takePool())
        return;
    // A pass of no items: sleeping workers wake, find nothing and spin a
    // while, ready for the frame's first pass.
    publishPass(nullptr, nullptr, 0, 1 + workersFor(threads - 1));
    givePoolBack();
}

void runParallel(int count, int threads, ParallelItem body, void *context) {
    if (count <= 0) return;
    if (threads <= 0) threads = parallelThreads();
    if (threads > kMaxParallelThreads) threads = kMaxParallelThreads;
    if (threads > count) threads = count;
    if (threads <= 1 || runningPoolWork || !takePool()) {
        runInline(count, body, context);
        return;
    }
    threads = 1 + workersFor(threads - 1);
    if (threads == 1) {
        givePoolBack();
        runInline(count, body, context);
        return;
    }
    const uint32_t epoch = publishPass(body, context, count, threads);
    runningPoolWork = true;
    takeItems(epoch, body, context, count, 0);
    runningPoolWork = false;
    waitForItems(count);
    givePoolBack();
}

void runTeam(int members, TeamMember body, void *context) {
    if (members <= 0) return;
    if (members > kMaxParallelThreads) members = kMaxParallelThreads;
    if (members == 1 || runningPoolWork) {
        // A team of one: the caller takes every member's share, in order.
        body(context, 0, 1);
        return;
    }
    acquire(teamLock);
    memberRandom[0] = randomState();
    for (int member = 0; member < members; ++member) {
        setRandomState(memberRandom[member]);
        body(context, member, members);
        memberRandom[member] = randomState();
    }
    setRandomState(memberRandom[0]);
    release(teamLock);
}

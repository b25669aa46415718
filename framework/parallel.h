// The one place that decides how a frame's work is spread over threads.
//
// A plug-in runs inside a host that has threads of its own, may pin its
// render thread to one processor and chains several effects per frame. So
// the pack keeps its own small pool of workers instead of a general
// parallel runtime:
// - the calling thread works too; work is handed out one item at a time,
//   and the join waits only for items somebody actually took, so a worker
//   the system has not run yet holds up nobody;
// - idle workers spin for a few microseconds at most, then sleep;
// - a parallel call made from inside pool work runs on the calling thread;
// - workers start on the first parallel pass and are stopped when the
//   module's last instance is released, so the library can be unloaded;
//   while any exists the pool keeps the library loaded, so a host that
//   unloads it with instances alive leaves it loaded, its workers asleep;
// - the default thread count and the processors the workers run on are
//   decided when the module's first instance is made.
//
// No call allocates once the pool is running. Every loop body must give
// the same bytes whichever thread runs which item.
#pragma once

#include <cstddef>
#include <type_traits>

// Most threads a pass may use, the caller included.
constexpr int kMaxParallelThreads = 64;

// Threads a pass may use: the processors the process may run on (on
// Linux, those any of its threads may run on), or OMP_NUM_THREADS where
// the environment sets it, both as they are when the module's first
// instance is made; or what setParallelThreads chose. At least 1.
int parallelThreads();

// Tests: use `threads` threads from now on (0 goes back to the default).
// Only while no pass is running.
void setParallelThreads(int threads);

// True on a thread that is running an item of a pass (nested calls then
// run inline).
bool inParallelWork();

// Instances of this module: the framework counts them; the first one
// made decides the default thread count, and the last one released stops
// and joins the workers.
void parallelInstanceMade();
void parallelInstanceReleased();

// At the start of a frame: wakes the workers that sleep, so that their
// wake-up overlaps the frame's serial set-up instead of its first pass.
// Does nothing before the first pass has started the workers.
void wakeParallelWorkers();

// Body of a pass: `item` in [0, count); `slot` in [0, threads) names the
// participant, so a body may keep per-participant scratch in an array.
typedef void (*ParallelItem)(void *context, int item, int slot);

// Runs body for every item in [0, count) on at most `threads` threads
// (0 for parallelThreads()); inline when there is one thread, one item,
// another pass of this module in flight, or no pool could be started.
void runParallel(int count, int threads, ParallelItem body, void *context);

// Fixed team for draws: body(member, members) for every member in
// [0, members), one after another on the calling thread, each drawing
// from a random generator of its own that runs on from team to team,
// member 0 from the caller's. So the draws of member i are those a thread
// of its own would make: for work whose draws follow a fixed split over
// `members` (draw in the team, then spread the work with runParallel).
// Nested inside pool work, the calling thread runs body(0, 1), a team of
// one, with its own generator.
typedef void (*TeamMember)(void *context, int member, int members);
void runTeam(int members, TeamMember body, void *context);

// Lambda forms: body(item), body(item, slot) and body(member, members).
template <class Body> void parallelFor(int count, int threads, Body &&body) {
    runParallel(count, threads, [](void *c, int item, int) { (*static_cast<std::remove_reference_t<Body> *>(c))(item); }, &body);
}
template <class Body> void parallelForSlots(int count, int threads, Body &&body) {
    runParallel(count, threads, [](void *c, int item, int slot) { (*static_cast<std::remove_reference_t<Body> *>(c))(item, slot); }, &body);
}
template <class Body> void parallelTeam(int members, Body &&body) {
    runTeam(members, [](void *c, int member, int count) { (*static_cast<std::remove_reference_t<Body> *>(c))(member, count); }, &body);
}

// The contiguous share of [0, count) that member `member` of `members`
// takes in a static split: the first count % members members take one
// more.
inline void staticShare(long long count, int member, int members, long long *begin, long long *end) {
    const long long base = count / members, extra = count % members;
    *begin = base * member + (member < extra ? member : extra);
    *end = *begin + base + (member < extra ? 1 : 0);
}

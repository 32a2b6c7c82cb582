// Work spread over threads of this process, for the combine and the Python
// extension's many files: one pool, which a system that refuses threads
// (a limit of processes, a container's pids.max) runs on fewer, down to the
// calling thread alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

namespace pxf {

class ValueCache;

// Runs work(thread) for thread 0 ... threads - 1 and returns once all have
// returned: on threads of their own, calling tick meanwhile on the calling
// thread every 200 ms; without a tick, the calling thread runs the last
// work itself.  Each work takes parts until none is left, so the threads
// the system gives do it all; with none given, the calling thread runs
// work(0) alone.  The first exception sets stop, and is rethrown once all
// have ended.
void run_on_threads(int threads, std::atomic<bool> &stop, const std::function<void(int)> &work,
                    const std::function<void()> &tick = {});

// Calls work(index, cache) for index 0 ... count - 1, handed out in order,
// on up to `threads` threads, the calling thread among them, each with a
// ValueCache of its own (a night repeats its values); no index starts
// after an exception, which is rethrown.
void for_each_index(std::size_t count, int threads, const std::function<void(std::size_t, ValueCache &)> &work);

} // namespace pxf

#include "reader/thread_pool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "reader/value_cache.h"

namespace pxf {

void run_on_threads(int threads, std::atomic<bool> &stop, const std::function<void(int)> &work,
                    const std::function<void()> &tick)
{
    std::exception_ptr failure;
    std::mutex mutex;
    std::condition_variable finished;
    int running = threads;
    auto guarded = [&](int thread) {
        try {
            work(thread);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure)
                failure = std::current_exception();
            stop = true;
        }
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        finished.notify_all();
    };
    // Without a tick to call, the calling thread takes a share of its own.
    const bool caller_works = !tick;
    const int started = caller_works ? threads - 1 : threads;
    std::vector<std::thread> pool;
    pool.reserve(std::size_t(std::max(started, 0)));
    // A system that refuses a thread gets the work done on those it gave:
    // each takes the next part until none is left, so fewer only take
    // longer.
    for (int thread = 0; thread < started; ++thread) {
        try {
            pool.emplace_back(guarded, thread);
        } catch (const std::system_error &) {
            std::lock_guard<std::mutex> lock(mutex);
            running -= started - thread;
            break;
        }
    }
    if (caller_works) {
        guarded(int(pool.size()));
    } else if (pool.empty()) {
        // None given: the calling thread does it all.
        work(0);
        return;
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (running > 0) {
            finished.wait_for(lock, std::chrono::milliseconds(200));
            lock.unlock();
            if (tick)
                tick();
            lock.lock();
        }
    }
    for (std::thread &t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

void for_each_index(std::size_t count, int threads, const std::function<void(std::size_t, ValueCache &)> &work)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    const int used = int(std::max<std::size_t>(1, std::min<std::size_t>(std::size_t(std::max(threads, 1)), count)));
    run_on_threads(used, stop, [&](int) {
        ValueCache cache;
        for (std::size_t i; !stop && (i = next++) < count;)
            work(i, cache);
    });
}

} // namespace pxf

// Work over a range of items done in two parts at once: the part after a cut on a thread of its
// own, the part before it on the calling thread. For work whose parts touch nothing in common.
#pragma once

#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>

namespace kv {

// Calls work(0, cut) here and work(cut, count) on a thread of its own, which ends before this
// returns; what the thread's part throws is thrown here once both parts are done. When no thread
// can be had, or the cut is 0 or count, work(0, count) runs here alone.
template <typename Work>
void RunInTwoHalves(size_t cut, size_t count, Work&& work) {
    std::exception_ptr failed;
    std::thread second;
    if (cut > 0 && cut < count) {
        try {
            second = std::thread([&work, &failed, cut, count] {
                try {
                    work(cut, count);
                } catch (...) {
                    failed = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
        }
    }
    // Joined on the way out, also when this part throws.
    struct Join {
        std::thread& thread;
        ~Join() {
            if (thread.joinable())
                thread.join();
        }
    };
    {
        const Join join{second};
        work(0, second.joinable() ? cut : count);
    }
    if (failed)
        std::rethrow_exception(failed);
}

}  // namespace kv

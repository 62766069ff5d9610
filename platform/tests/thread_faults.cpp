/*
 * Replaces pthread_create for the whole process so that a test can make chosen thread creations
 * fail with EAGAIN. A ThreadCreationFailures object resets the shared counters and arms the hook,
 * and its destructor disarms it. While armed, each call counts one attempt, refuses the chosen
 * ones and passes the rest to the next pthread_create in link order. The state is process-global,
 * so a second object overwrites the first one's settings.
 */
#include "qm/testing/thread_faults.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<bool> g_armed{false};
std::atomic<int> g_nth{0};
std::atomic<bool> g_and_after{false};
std::atomic<int> g_attempts{0};
std::atomic<int> g_refused{0};

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

extern "C" int pthread_create(pthread_t* __restrict thread, const pthread_attr_t* __restrict attr,
                              void* (*start)(void*), void* __restrict arg) noexcept {
  // Looked up once, on the first call. If the real function is not found, every forwarded call
  // returns ENOSYS.
  static const auto next = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
  if (g_armed.load()) {
    // Attempts are counted from 1. With nth=2, attempt 1 passes, 2 is refused and 3 passes; with
    // and_after, 2, 3 and every later attempt are refused.
    const int k = ++g_attempts;
    const int nth = g_nth.load();
    if (k == nth || (g_and_after.load() && k > nth)) {
      ++g_refused;
      return EAGAIN;
    }
  }
  if (next == nullptr) return ENOSYS;
  return next(thread, attr, start, arg);
}

namespace qm::testing {

ThreadCreationFailures::ThreadCreationFailures(int nth, bool and_after) {
  g_nth = nth;
  g_and_after = and_after;
  g_attempts = 0;
  g_refused = 0;
  // Armed last, so that a call which sees the hook armed also sees the new settings and zeroed
  // counters.
  g_armed = true;
}

ThreadCreationFailures::~ThreadCreationFailures() {
  // Calls made after this are neither counted nor refused.
  g_armed = false;
}

int ThreadCreationFailures::Attempts() const {
  return g_attempts.load();
}

int ThreadCreationFailures::Refused() const {
  return g_refused.load();
}

}  // namespace qm::testing

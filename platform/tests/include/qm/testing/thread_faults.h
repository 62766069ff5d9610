// Thread creation that fails on purpose, for tests of what a program does when the system gives it
// no more threads. A test program linked with `qm_thread_faults` has its own pthread_create (as
// std::thread and std::async use it): it fails with EAGAIN where the test says so and otherwise
// hands the call on.
//
//   qm::testing::ThreadCreationFailures fail(3);   // the third creation from now on fails
//   ... start something ...
//   fail.Attempts();                                // creations tried meanwhile
#pragma once

namespace qm::testing {

class ThreadCreationFailures {
 public:
  // Creation number `nth` (1 = the next one) fails; with `and_after`, every later one too.
  explicit ThreadCreationFailures(int nth, bool and_after = false);
  // Every creation fails.
  static ThreadCreationFailures All() { return ThreadCreationFailures(1, true); }
  ~ThreadCreationFailures();  // creations work again
  ThreadCreationFailures(const ThreadCreationFailures&) = delete;
  ThreadCreationFailures& operator=(const ThreadCreationFailures&) = delete;

  int Attempts() const;  // creations tried since this object was made
  int Refused() const;   // of which were made to fail
};

}  // namespace qm::testing

// Cleanup at the end of a thread through a pthread key rather than a C++ thread_local with a
// destructor: the C library records such destructors in memory it allocates at first use and
// ends the process when that allocation fails, while a key's value lives in the thread's own
// block.
#pragma once

#include <pthread.h>

class ThreadExitHook {
 public:
  // onExit(value) runs at the end of every thread that armed the hook.
  explicit ThreadExitHook(void (*onExit)(void*)) { created_ = pthread_key_create(&key_, onExit) == 0; }
  ThreadExitHook(const ThreadExitHook&) = delete;
  ThreadExitHook& operator=(const ThreadExitHook&) = delete;

  // Arms the hook for the calling thread with a non-null value; false when it cannot be armed
  // (no key could be made, or no memory for the thread's value), so that nothing runs at the
  // thread's end.
  bool Arm(void* value) {
    if (!created_) return false;
    return pthread_getspecific(key_) == value || pthread_setspecific(key_, value) == 0;
  }

 private:
  pthread_key_t key_{};
  bool created_ = false;
};

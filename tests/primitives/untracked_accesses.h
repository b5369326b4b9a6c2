// Tests that move gigabytes on one thread: under ThreadSanitizer every byte the kernels touch would
// also get shadow memory of its own (more than the machine has for 2 x 2 GiB), so its race
// bookkeeping is switched off around those calls while the kernels and the checks stay the same.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define TS_HUGE_REGION_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TS_HUGE_REGION_UNDER_TSAN 1
#endif
#endif
#ifdef TS_HUGE_REGION_UNDER_TSAN
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#endif
class UntrackedAccesses {
 public:
#ifdef TS_HUGE_REGION_UNDER_TSAN
  UntrackedAccesses() {
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
  }
  ~UntrackedAccesses() {
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
  }
#else
  // User-provided, so that a scoped instance is not taken for an unused variable.
  UntrackedAccesses() {}
  ~UntrackedAccesses() {}
#endif
  UntrackedAccesses(const UntrackedAccesses&) = delete;
  UntrackedAccesses& operator=(const UntrackedAccesses&) = delete;
};

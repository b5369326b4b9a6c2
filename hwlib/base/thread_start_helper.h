// Every thread of the library starts here: it gets a name, an entry "<id>, <name>" in the
// process-wide thread-name table while it runs, and whatever its body throws is caught and logged,
// so the thread still ends normally (exit code 0).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>

class ThreadStartHelper {
 public:
  struct ThreadInfo {
    void* handle = nullptr;  // HANDLE; null when the thread was not started. The caller owns it.
    uint32_t id = 0;
  };

  template <class T>
  struct ThreadArgs {
    std::string name;
    std::function<void(T)> body;
    T argument;
  };

  // Starts `body(argument)` on a new thread. Returns the handle (null when the thread could not be
  // started, after an ERROR line naming it) and stores the thread id.
  template <class T>
  static void* BeginNamed(const std::string& name, std::function<void(T)> body, T argument,
                          uint32_t* threadId);

  // The same, handle and id together.
  template <class T>
  static ThreadInfo BeginNamed(const std::string& name, std::function<void(T)> body, T argument) {
    ThreadInfo info;
    info.handle = BeginNamed<T>(name, std::move(body), std::move(argument), &info.id);
    return info;
  }

  template <class T>
  static uint32_t thread_entry_point(void* args);

  // Insert or replace / remove one entry of the table, under the table's lock.
  static void RegisterThreadName(uint32_t threadId, const std::string& text);
  static void UnregisterThreadName(uint32_t threadId);
  // A copy of the table, for diagnosis.
  static std::map<uint32_t, std::string> ThreadNames();

 private:
  // Starts entry(args) with the run-time library's thread start; null on failure.
  static void* StartThread(uint32_t (*entry)(void*), void* args, const std::string& name,
                           uint32_t* threadId);
  static uint32_t CurrentThreadId();
  static void LogStartFailure(const std::string& name);
  static void LogUnhandledException();
};

template <class T>
void* ThreadStartHelper::BeginNamed(const std::string& name, std::function<void(T)> body,
                                    T argument, uint32_t* threadId) {
  auto* args = new ThreadArgs<T>{name, std::move(body), std::move(argument)};
  uint32_t id = 0;
  void* handle = StartThread(&ThreadStartHelper::thread_entry_point<T>, args, name, &id);
  if (!handle) {
    LogStartFailure(name);
    delete args;
    return nullptr;
  }
  if (threadId) *threadId = id;
  return handle;
}

template <class T>
uint32_t ThreadStartHelper::thread_entry_point(void* raw) {
  auto* args = static_cast<ThreadArgs<T>*>(raw);
  const uint32_t id = CurrentThreadId();
  RegisterThreadName(id, std::to_string(id) + ", " + args->name);
  try {
    args->body(args->argument);
  } catch (...) {
    LogUnhandledException();
  }
  delete args;
  UnregisterThreadName(id);
  return 0;
}

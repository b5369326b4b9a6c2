#include "hwlib/base/thread_start_helper.h"

#include <mutex>

#include "hwlib/base/generation_log.h"
#include "platform/win32/windows.h"

namespace {

struct ThreadNameTable {
  std::mutex mutex;  // guards names; held for one insert or removal
  std::map<uint32_t, std::string> names;
};

// Made on first use and never destroyed: a named thread may still end (and unregister its name)
// while the process exits and runs the destructors of statics.
ThreadNameTable& Table() {
  static ThreadNameTable* const table = new ThreadNameTable;
  return *table;
}

struct StartBlock {
  uint32_t (*entry)(void*);
  void* args;
  std::string name;
};

DWORD StartTrampoline(LPVOID raw) {
  StartBlock block = *static_cast<StartBlock*>(raw);
  delete static_cast<StartBlock*>(raw);
  platform::SetThreadName(block.name);
  return block.entry(block.args);
}

}  // namespace

void* ThreadStartHelper::StartThread(uint32_t (*entry)(void*), void* args, const std::string& name,
                                     uint32_t* threadId) {
  // The name also goes to the system thread, so debuggers and log lines show it.
  auto* block = new StartBlock{entry, args, name};
  DWORD id = 0;
  HANDLE handle = CreateThread(nullptr, 0, &StartTrampoline, block, 0, &id);
  if (!handle) {
    delete block;
    return nullptr;
  }
  *threadId = id;
  return handle;
}

uint32_t ThreadStartHelper::CurrentThreadId() { return GetCurrentThreadId(); }

void ThreadStartHelper::RegisterThreadName(uint32_t threadId, const std::string& text) {
  auto& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.names[threadId] = text;
}

void ThreadStartHelper::UnregisterThreadName(uint32_t threadId) {
  auto& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.names.erase(threadId);
}

std::map<uint32_t, std::string> ThreadStartHelper::ThreadNames() {
  auto& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.names;
}

void ThreadStartHelper::LogStartFailure(const std::string& name) {
  ZLOG_ERROR("Failed to start \"" << name << "\" thread!");
}

void ThreadStartHelper::LogUnhandledException() {
  ZLOG_ERROR("Thread was terminated due to unhandled exception!");
}

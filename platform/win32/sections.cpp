// File mappings: named ones in shared memory found by name, unnamed ones on an anonymous memory
// file, or on the descriptor of a file handle. Views keep their section alive after the handle is
// closed, as on Windows.
//
// A view of a named section that its process unmaps stays mapped, idle, for the process's next
// view of the same object, range and access: a pool mapped for every frame then costs no mmap
// and no page fault after the first. Idle views are few (kMaxIdleViews, kMaxIdleBytes), hold no
// reference on their section, and one of an object that has gone is never handed out again; an
// object's memory is released when its last holder lets go (named_objects.cpp), so an idle view
// never keeps it alive.
#include "platform/win32/sections.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/win32/internal.h"
#include "platform/win32/security.h"

namespace {

using platform::detail::ObjectLife;
using platform::detail::SharedObject;

constexpr size_t kMaxIdleViews = 16;
constexpr size_t kMaxIdleBytes = size_t{512} << 20;

class Section : public platform::KernelObject {
 public:
  Section(std::shared_ptr<SharedObject> shared, int ownFd, uint64_t size, off_t dataOffset,
          bool writable)
      : shared_(std::move(shared)),
        ownFd_(ownFd),
        size_(size),
        dataOffset_(dataOffset),
        writable_(writable) {}
  ~Section() override {
    if (ownFd_ >= 0) ::close(ownFd_);
  }
  int Fd() const override { return shared_ ? shared_->Fd() : ownFd_; }
  // The named object behind it; null for an unnamed or a file's section.
  const std::shared_ptr<ObjectLife>* Life() const { return shared_ ? &shared_->Life() : nullptr; }
  uint64_t Size() const { return size_; }
  off_t DataOffset() const { return dataOffset_; }
  bool Writable() const { return writable_; }

 private:
  std::shared_ptr<SharedObject> shared_;
  int ownFd_;
  uint64_t size_;
  off_t dataOffset_;
  bool writable_;
};

// Where a view lies in which named object, and with what access: the key of an idle view.
struct ViewPlace {
  std::shared_ptr<ObjectLife> life;  // null: a view that is unmapped, never kept
  uint64_t offset = 0;
  int prot = 0;
};

struct View {
  std::shared_ptr<Section> section;  // keeps the section alive while mapped
  void* mapBase;
  size_t mapLength;
  ViewPlace place;
};

struct IdleView {
  ViewPlace place;
  void* mapBase;
  size_t mapLength;
  uint64_t lastUse;
};

struct Views {
  std::mutex mutex;
  std::map<const void*, View> byAddress;  // guarded by mutex
  std::vector<IdleView> idle;             // guarded by mutex
  size_t idleBytes = 0;                   // guarded by mutex
  uint64_t ticks = 0;                     // guarded by mutex
};

bool Gone(const IdleView& view) { return view.place.life->gone.load(std::memory_order_acquire); }

// Unmaps idle views of objects that have gone, then the longest unused beyond the bounds. With
// the views' mutex held.
void TrimIdleViews(Views& views) {
  auto drop = [&](std::vector<IdleView>::iterator it) {
    ::munmap(it->mapBase, it->mapLength);
    views.idleBytes -= it->mapLength;
    return views.idle.erase(it);
  };
  for (auto it = views.idle.begin(); it != views.idle.end();) it = Gone(*it) ? drop(it) : it + 1;
  while (views.idle.size() > kMaxIdleViews || views.idleBytes > kMaxIdleBytes) {
    drop(std::min_element(
        views.idle.begin(), views.idle.end(),
        [](const IdleView& a, const IdleView& b) { return a.lastUse < b.lastUse; }));
  }
}

// An idle view of exactly `place` and `length`, taken out of the idle set; null when none.
void* TakeIdleView(Views& views, const ViewPlace& place, size_t length) {
  for (auto it = views.idle.begin(); it != views.idle.end(); ++it) {
    if (it->mapLength == length && it->place.offset == place.offset &&
        it->place.prot == place.prot && !Gone(*it) &&
        it->place.life->identity == place.life->identity) {
      void* base = it->mapBase;
      views.idleBytes -= it->mapLength;
      views.idle.erase(it);
      return base;
    }
  }
  return nullptr;
}

Views& AllViews() {
  static Views* views = new Views;
  return *views;
}

size_t PageSize() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

}  // namespace

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                          DWORD sizeHigh, DWORD sizeLow, LPCWSTR name) {
  const uint64_t size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
  const DWORD access = protect & 0xFF;
  const bool writable =
      access == PAGE_READWRITE || access == PAGE_EXECUTE_READWRITE || access == PAGE_WRITECOPY;
  if (!writable && access != PAGE_READONLY && access != PAGE_EXECUTE_READ) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const bool named = name && *name;

  if (file != INVALID_HANDLE_VALUE) {
    // A file's own descriptor; naming such a mapping is not needed by the system.
    auto object = platform::LookupHandle(file);
    const int fd = object ? object->Fd() : -1;
    if (fd < 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    if (named) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    if (size > fileSize) {
      if (!writable || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
      fileSize = size;
    }
    if (fileSize == 0) {
      SetLastError(ERROR_FILE_INVALID);
      return nullptr;
    }
    const int own = ::dup(fd);
    SetLastError(ERROR_SUCCESS);
    return platform::RegisterHandle(std::make_shared<Section>(nullptr, own, fileSize, 0, writable));
  }

  if (size == 0) {  // paging-file sections need a size
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!named) {
    const int fd = ::memfd_create("section", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      if (fd >= 0) ::close(fd);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return platform::RegisterHandle(std::make_shared<Section>(nullptr, fd, size, 0, writable));
  }
  bool existed = false;
  DWORD error = ERROR_SUCCESS;
  auto shared = SharedObject::Open('s', name, true, size, 0, nullptr, nullptr, existed, error,
                                   platform::OpenToEveryone(attributes));
  if (!shared) {
    SetLastError(error);
    return nullptr;
  }
  const uint64_t actual = shared->DataSize();
  HANDLE handle = platform::RegisterHandle(std::make_shared<Section>(
      std::move(shared), -1, actual, platform::detail::kSharedDataOffset, writable));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                          DWORD sizeHigh, DWORD sizeLow, LPCSTR name) {
  const std::u16string wide = platform::detail::WidenName(name);
  return CreateFileMappingW(file, attributes, protect, sizeHigh, sizeLow,
                            name ? wide.c_str() : nullptr);
}

HANDLE OpenFileMappingW(DWORD access, BOOL, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  DWORD error = ERROR_SUCCESS;
  auto shared = SharedObject::Open('s', name, false, 0, 0, nullptr, nullptr, existed, error);
  if (!shared) {
    SetLastError(error);
    return nullptr;
  }
  const uint64_t size = shared->DataSize();
  const bool writable = (access & (FILE_MAP_WRITE | SECTION_MAP_WRITE)) != 0;
  SetLastError(ERROR_SUCCESS);
  return platform::RegisterHandle(std::make_shared<Section>(
      std::move(shared), -1, size, platform::detail::kSharedDataOffset, writable));
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                     SIZE_T bytes) {
  auto section = platform::LookupHandleAs<Section>(mapping);
  if (!section) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
  const bool write = (access & FILE_MAP_WRITE) != 0 && access != FILE_MAP_COPY;
  const bool copy = (access & FILE_MAP_COPY) != 0 && !(access & FILE_MAP_WRITE);
  if ((write && !section->Writable()) || offset % PageSize() != 0 || offset > section->Size()) {
    SetLastError(write && !section->Writable() ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const uint64_t length = bytes == 0 ? section->Size() - offset : bytes;
  if (length == 0 || offset + length > section->Size()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const int prot = PROT_READ | (write || copy ? PROT_WRITE : 0);
  ViewPlace place;
  // A copy-on-write view holds writes of its own: never kept.
  if (!copy && section->Life()) place = ViewPlace{*section->Life(), offset, prot};
  Views& views = AllViews();
  void* base = nullptr;
  if (place.life) {
    std::lock_guard<std::mutex> lock(views.mutex);
    TrimIdleViews(views);
    base = TakeIdleView(views, place, static_cast<size_t>(length));
  }
  if (!base) {
    base = ::mmap(nullptr, length, prot, copy ? MAP_PRIVATE : MAP_SHARED, section->Fd(),
                  section->DataOffset() + static_cast<off_t>(offset));
    if (base == MAP_FAILED) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  std::lock_guard<std::mutex> lock(views.mutex);
  views.byAddress[base] = View{section, base, static_cast<size_t>(length), std::move(place)};
  return base;
}

BOOL UnmapViewOfFile(LPCVOID base) {
  View view;
  {
    Views& views = AllViews();
    std::lock_guard<std::mutex> lock(views.mutex);
    auto it = views.byAddress.find(base);
    if (it == views.byAddress.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    view = std::move(it->second);
    views.byAddress.erase(it);
    if (view.place.life) {
      views.idle.push_back(
          IdleView{std::move(view.place), view.mapBase, view.mapLength, ++views.ticks});
      views.idleBytes += view.mapLength;
      TrimIdleViews(views);
      return TRUE;  // the section's reference goes with `view`, after the lock
    }
  }
  ::munmap(view.mapBase, view.mapLength);
  return TRUE;
}

BOOL FlushViewOfFile(LPCVOID base, SIZE_T bytes) {
  Views& views = AllViews();
  std::lock_guard<std::mutex> lock(views.mutex);
  auto it = views.byAddress.upper_bound(base);
  if (it == views.byAddress.begin()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  --it;
  const auto* start = static_cast<const char*>(it->second.mapBase);
  const auto* p = static_cast<const char*>(base);
  if (p >= start + it->second.mapLength) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  const size_t skip = static_cast<size_t>(p - start) / PageSize() * PageSize();
  const size_t length = bytes == 0 ? it->second.mapLength - skip : bytes + (p - start - skip);
  ::msync(const_cast<char*>(start) + skip, std::min(length, it->second.mapLength - skip), MS_SYNC);
  return TRUE;
}

// Apartments: each thread counts its CoInitializeEx calls and keeps the model of the first one.
#include <atomic>

#include "platform/com/com_internal.h"
#include "platform/com/objbase.h"

namespace {

struct ThreadApartment {
  ULONG count = 0;
  platform::com::Apartment model = platform::com::Apartment::kNone;
};

thread_local ThreadApartment t_apartment;

// Threads that joined the multithreaded apartment; while there is one, every thread of the
// process may use COM as part of it.
std::atomic<int> g_mtaThreads{0};

}  // namespace

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved) return E_INVALIDARG;
  auto model = (dwCoInit & COINIT_APARTMENTTHREADED) ? platform::com::Apartment::kSingleThreaded
                                                     : platform::com::Apartment::kMultiThreaded;
  auto& apt = t_apartment;
  if (apt.count > 0) {
    if (apt.model != model) return RPC_E_CHANGED_MODE;
    ++apt.count;
    return S_FALSE;
  }
  apt.count = 1;
  apt.model = model;
  if (model == platform::com::Apartment::kMultiThreaded) g_mtaThreads.fetch_add(1);
  return S_OK;
}

HRESULT CoInitialize(LPVOID pvReserved) {
  return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
  auto& apt = t_apartment;
  if (apt.count == 0) return;  // unbalanced: ignored
  if (--apt.count > 0) return;
  if (apt.model == platform::com::Apartment::kMultiThreaded) g_mtaThreads.fetch_sub(1);
  apt.model = platform::com::Apartment::kNone;
}

namespace platform::com {

Apartment CurrentApartment() {
  if (t_apartment.count > 0) return t_apartment.model;
  return g_mtaThreads.load() > 0 ? Apartment::kMultiThreaded : Apartment::kNone;
}

}  // namespace platform::com

// SDK modules for the session's tests, one source built in several kinds (TM_KIND):
//   1 a 'ZNJV' capture at ordinal 1 only, its iuid set while the library starts (TM_MAJOR.TM_MINOR)
//   2 a chain of two records with merits 100 and 301
//   3 a named record with a wrong signature and a valid one at ordinal 1
//   4 wrong signatures under the name and at ordinal 1
//   5 a 'KR7C' record
// Every kind exports QVRModuleInit and QVRModuleCleanup, which append "init <name>" and
// "cleanup <name>" to the file named by QVRTEST_EVENTS, and TestLastCreated, the last object made.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/qvr_capture.h"
#include "core/qvr_ids.h"
#include "core/qvr_session_service.h"
#include "platform/win32/modules.h"

namespace {

using DLLExportTable = QVRSessionService::DLLExportTable;

QVRBase* g_lastCreated = nullptr;

class TestCapture : public QVRAddRefImpl<QVRBaseImpl<QVRCapture>> {};

void Event(const char* what) {
  if (const char* path = std::getenv("QVRTEST_EVENTS")) {
    if (FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "%s %s\n", what, TM_NAME);
      std::fclose(f);
    }
  }
}

qvrStatus Create(QVRSession*, QVRSchedulerService*, QVRAccelerator*, DLLExportTable*, int,
                 QVRBase** instance) {
  if (!instance) return -101;
  *instance = g_lastCreated = new (std::nothrow) TestCapture;
  return 0;
}

DLLExportTable Record(uint32_t iuid, int16_t major, int16_t minor, int32_t merit,
                      const char16_t* name, int32_t suid = QVRSessionService::kSuid) {
  DLLExportTable r{};
  r.createFunc = &Create;
  r.suid = suid;
  r.desc.group = 4;
  r.desc.subgroup = 2;
  r.desc.iuid = iuid;
  r.desc.version = {major, minor};
  r.desc.merit = merit;
  r.desc.vendor = 0x7A3C;
  r.desc.cuids[0] = static_cast<uint32_t>(QVRCapture::CUID);
  for (int i = 0; name[i]; ++i) r.desc.friendlyName[i] = name[i];
  return r;
}

#if TM_KIND == 2
DLLExportTable g_second =
    Record(qvr::FourCharacterCode('C', 'H', 'N', '2'), 1, 0, 301, u"Chain 301");
#endif

}  // namespace

extern "C" {
__attribute__((visibility("default"))) void QVRModuleInit() { Event("init"); }
__attribute__((visibility("default"))) void QVRModuleCleanup() { Event("cleanup"); }
__attribute__((visibility("default"))) QVRBase* TestLastCreated() { return g_lastCreated; }

#if TM_KIND == 1
// Ordinal 1 only, as the camera module exports its record; the id is set while the library
// starts.
DLLExportTable g_record = Record(0, TM_MAJOR, TM_MINOR, 100, u"Test capture");
// After the record's own initialisation (same unit, in order).
static const bool g_iuidSet = (g_record.desc.iuid = kZantoImplementationId, true);
#elif TM_KIND == 2
__attribute__((visibility("default"))) DLLExportTable QVRDLLExportTable = [] {
  DLLExportTable r = Record(qvr::FourCharacterCode('C', 'H', 'N', '1'), 1, 0, 100, u"Chain 100");
  r.next = &g_second;
  return r;
}();
#define g_record QVRDLLExportTable
#elif TM_KIND == 3
__attribute__((visibility("default"))) DLLExportTable QVRDLLExportTable =
    Record(qvr::FourCharacterCode('B', 'A', 'D', '1'), 1, 0, 50, u"Named", 0);
DLLExportTable g_record =
    Record(qvr::FourCharacterCode('O', 'R', 'D', '1'), 1, 0, 50, u"By ordinal");
#elif TM_KIND == 4
__attribute__((visibility("default"))) DLLExportTable QVRDLLExportTable =
    Record(qvr::FourCharacterCode('B', 'A', 'D', '1'), 1, 0, 50, u"Named", 0);
DLLExportTable g_record =
    Record(qvr::FourCharacterCode('B', 'A', 'D', '2'), 1, 0, 50, u"Bad", 0x1234);
#elif TM_KIND == 5
__attribute__((visibility("default"))) DLLExportTable QVRDLLExportTable =
    Record(kKr7ImplementationId, 1, 0, 60, u"KR7 camera");
#define g_record QVRDLLExportTable
#endif
}

TS_EXPORT_ORDINALS({1, "Record", reinterpret_cast<void*>(&g_record)});

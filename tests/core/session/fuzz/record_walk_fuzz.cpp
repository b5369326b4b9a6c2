// Export-record chains built from the input (descriptions, signatures, next links that may lead
// anywhere in the chain, back to itself included): registering, listing and removing them ends,
// lists each record at most once and removes them all.
#include <cstring>
#include <vector>

#include "core/qvr_status.h"
#include "core/session/session.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace {
qvrStatus Create(QVRSession*, QVRSchedulerService*, QVRAccelerator*,
                 QVRSessionService::DLLExportTable*, int, QVRBase** instance) {
  *instance = nullptr;
  return -1;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsfuzz::Environment();
  static QVRSession* session = [] {
    QVRSession* s = nullptr;
    QVRSession_Create(&s);
    return s;
  }();
  auto* service =
      reinterpret_cast<QVRSessionService*>(session->QueryInstance(QVRSessionService::CUID));
  tsfuzz::FuzzInput in(data, size);
  const size_t count = 1 + in.U8() % 8;
  std::vector<QVRSessionService::DLLExportTable> records(count);
  for (auto& record : records) {
    auto bytes = in.Bytes(sizeof(record.desc));
    std::memcpy(&record.desc, bytes.data(), bytes.size());
    record.suid = in.U8() % 4 ? QVRSessionService::kSuid : static_cast<int32_t>(in.U32());
    record.createFunc = &Create;
    const uint8_t link = in.U8();
    record.next = link % 9 < count ? &records[link % 9] : nullptr;
  }
  const size_t before = qvrsession::Internals(session)->ListSnapshot(false).size();
  service->RegisterTables(&records[0]);
  const size_t after = qvrsession::Internals(session)->ListSnapshot(false).size();
  TS_FUZZ_CHECK(after >= before && after - before <= count);
  QVRSession::ImplDesc desc{};
  for (int i = 0; i < 4; ++i) session->QueryImpl(nullptr, i, &desc);
  void* instance = nullptr;
  session->CreateImpl(&records[0].desc, 0, 0, &instance);
  service->UnregisterTables(&records[0]);
  TS_FUZZ_CHECK(qvrsession::Internals(session)->ListSnapshot(false).size() == before);
  return 0;
}

// camsim's simulated virtual camera driver over the socket: the filter of another process
// reaches it through the feature "vcam", and `camsim vcam` scripts it and shows its records.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "camsim/feature.h"
#include "camsim/vcam.h"
#include "platform/device/client.h"
#include "platform/ks/vcam_wire.h"
#include "platform/win32/strings.h"

namespace camsim {
namespace {

namespace dev = platform::device;
namespace wire = platform::ks::vcam_wire;
namespace werr = dev::wire_error;

constexpr HRESULT kDeviceGone = HRESULT_FROM_WIN32(werr::kDeviceNotConnected);

FeatureResult Answer(dev::WireWriter& w) { return FeatureResult{0, w.Take()}; }

FeatureResult MessageId(uint32_t id) {
  dev::WireWriter w;
  w.U32(id);
  return Answer(w);
}

bool ReadGuid(dev::WireReader& r, GUID* set) {
  const std::vector<uint8_t> bytes = r.Bytes();
  if (!r.ok() || bytes.size() != sizeof(GUID)) return false;
  std::memcpy(set, bytes.data(), sizeof(GUID));
  return true;
}

FeatureResult Handle(Model&, const std::shared_ptr<Session>& session,
                     const FeatureRequest& request) {
  const auto driver = VirtualCameraDriver::Served();
  dev::WireReader r(request.body);
  dev::WireWriter w;
  switch (request.op) {
    case wire::kList:
      w.U8(driver->Present() ? 1 : 0)
          .Str(platform::Utf16ToUtf8(driver->FriendlyName()))
          .Str(VirtualCameraDriver::kDevicePath);
      return Answer(w);
    case wire::kEnableEvent: {
      GUID set{};
      const bool good = ReadGuid(r, &set);
      const uint32_t id = r.U32();
      if (!good || !r.ok()) return FeatureResult{werr::kInvalidParameter, {}};
      HRESULT hr = kDeviceGone;
      if (driver->Present()) {
        std::weak_ptr<Session> weak = session;
        hr = driver->EnableSignal(set, id, session->id(), [weak] {
          if (auto s = weak.lock()) s->Push(wire::kService, wire::kSignal, {});
        });
        const uint64_t key = session->id();
        if (SUCCEEDED(hr)) session->OnClose([driver, key] { driver->DisableSignal(key); });
      }
      w.U32(static_cast<uint32_t>(hr));
      return Answer(w);
    }
    case wire::kDisableEvent:
      driver->DisableSignal(session->id());
      w.U32(S_OK);
      return Answer(w);
    case wire::kMethod: {
      GUID set{};
      const bool good = ReadGuid(r, &set);
      const uint32_t id = r.U32();
      std::vector<uint8_t> data = r.Bytes();
      if (!good || !r.ok()) return FeatureResult{werr::kInvalidParameter, {}};
      ULONG returned = 0;
      // A driver that was removed answers nothing any more.
      const HRESULT hr =
          driver->Present()
              ? driver->Method(set, id, data.data(), static_cast<ULONG>(data.size()), &returned)
              : kDeviceGone;
      w.U32(static_cast<uint32_t>(hr)).U32(returned);
      // Only a fetched message travels back; the other methods' data is the caller's.
      w.Bytes(id == 0 && returned ? std::span<const uint8_t>(data) : std::span<const uint8_t>());
      return Answer(w);
    }
    case wire::kSetPresent: {
      const bool present = r.U8() != 0;
      if (!r.ok()) return FeatureResult{werr::kInvalidParameter, {}};
      driver->SetPresent(present);
      return FeatureResult{};
    }
    case wire::kSetName: {
      const std::string name = r.Str();
      if (!r.ok() || name.empty()) return FeatureResult{werr::kInvalidParameter, {}};
      driver->SetFriendlyName(platform::Utf8ToUtf16(name));
      return FeatureResult{};
    }
    case wire::kQueuePin: {
      const uint32_t from = r.U32(), to = r.U32(), width = r.U32(), height = r.U32();
      const auto interval = static_cast<int64_t>(r.U64());
      if (!r.ok()) return FeatureResult{werr::kInvalidParameter, {}};
      return MessageId(driver->QueuePinRequest(from, to, width, height, interval));
    }
    case wire::kQueueAcquire: {
      const uint32_t width = r.U32(), height = r.U32(), fps = r.U32();
      if (!r.ok() || (fps != 30 && fps != 60)) return FeatureResult{werr::kInvalidParameter, {}};
      return MessageId(driver->QueueAcquire(width, height, fps));
    }
    case wire::kQueueRead: {
      const uint32_t set = r.U32(), id = r.U32();
      if (!r.ok()) return FeatureResult{werr::kInvalidParameter, {}};
      return MessageId(driver->QueuePropertyRead(set, id));
    }
    case wire::kQueueWrite: {
      const uint32_t set = r.U32(), id = r.U32();
      const int32_t value = r.I32();
      const bool automatic = r.U8() != 0;
      if (!r.ok()) return FeatureResult{werr::kInvalidParameter, {}};
      return MessageId(driver->QueuePropertyWrite(set, id, value, automatic));
    }
    case wire::kQueueDisable:
      return MessageId(driver->QueueDisable());
    case wire::kQueueRaw: {
      const std::vector<uint8_t> bytes = r.Bytes();
      if (!r.ok() || bytes.size() != sizeof(VcamMessage))
        return FeatureResult{werr::kInvalidParameter, {}};
      VcamMessage m;
      std::memcpy(&m, bytes.data(), sizeof(m));
      return MessageId(driver->QueueMessage(m));
    }
    case wire::kRecords: {
      auto put = [&](const std::vector<VcamMessage>& list) {
        w.U32(static_cast<uint32_t>(list.size()));
        for (const VcamMessage& m : list)
          w.Bytes({reinterpret_cast<const uint8_t*>(&m), sizeof(m)});
      };
      put(driver->Replies());
      put(driver->Panels());
      w.U64(driver->FramesReceived()).U32(driver->LastAnnouncedSize());
      return Answer(w);
    }
    case wire::kSaveLast: {
      const std::string path = r.Str();
      if (!r.ok() || path.empty()) return FeatureResult{werr::kInvalidParameter, {}};
      return FeatureResult{driver->SaveLastFramePng(path) ? 0u : werr::kFileNotFound, {}};
    }
    case wire::kSaveEvery: {
      std::string dir = r.Str();
      const uint32_t n = r.U32();
      if (!r.ok() || (n && dir.empty())) return FeatureResult{werr::kInvalidParameter, {}};
      driver->SaveEvery(std::move(dir), n);
      return FeatureResult{};
    }
    default:
      return FeatureResult{werr::kNotSupported, {}};
  }
}

}  // namespace
}  // namespace camsim

CAMSIM_FEATURE(vcam) {
  registry.AddFeature(std::string(platform::ks::vcam_wire::kService), camsim::Handle);
}

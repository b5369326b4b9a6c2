/*
 * Implements the camera library's calls for tests, without a camera. A test sets values and queues
 * statuses in the single ZantoScript; each library method then notes its call there, takes the
 * next status and fills its outputs from those values. Registered stream and event callbacks are
 * kept in the script too, and DeliverFrames, RequestBuffers, FreeBuffer and FireEvent run them on
 * a separate thread that is joined before they return. One mutex guards the script, and it is
 * released before a callback runs, because a callback may call the library again. Reset has to run
 * between tests, since the script lives as long as the process.
 */
#include "tests/service/libnox_camera_zanto/scripted/zanto_double.h"

#include <cstring>
#include <memory>
#include <thread>

#include "hwlib/streams/projection/projection.h"

namespace tstest {

// Built on first use and shared by the tests and the library methods below.
ZantoScript& ZantoScript::Get() {
  static ZantoScript script;
  return script;
}

// Frees the frame records that were delivered but never given back through ReleaseFrame.
ZantoScript::~ZantoScript() {
  for (Zanto::TZANTOStreamWrapper* lost : outstanding) delete lost;
}

// Puts every scripted value back to its starting state. Frame records not yet released are deleted
// here, so nothing may use them afterwards.
void ZantoScript::Reset() {
  std::lock_guard<std::mutex> lock(mutex);
  for (Zanto::TZANTOStreamWrapper* lost : outstanding) delete lost;
  // Must follow the deletes, or the same records would be deleted again by the next Reset or the
  // destructor.
  outstanding.clear();
  queued_.clear();
  defaults_.clear();
  calls_.clear();
  connected = 1;
  firmware = {};
  library = {};
  hardware = {};
  gvd = {};
  values.clear();
  rangeMin = rangeMax = step = defaultValue = 0;
  autoCapable = isAuto = false;
  irlemAnswerSize = 1;
  irlemMode = 0;
  calibration.assign(476, 0x5A);
  readAll = Zanto::AllProperties();
  written.clear();
  sentOpcodes.clear();
  sentParameters.clear();
  fpsSet.clear();
  selected = Zanto::TZANTODeviceDetails();
  streams.clear();
  eventCallbacks.clear();
  released = 0;
}

// Adds behind statuses that are still waiting, so two Queue calls for one name are answered in
// order.
void ZantoScript::Queue(const std::string& call, std::vector<Zanto::TZANTO_STATUS> statuses) {
  std::lock_guard<std::mutex> lock(mutex);
  for (Zanto::TZANTO_STATUS status : statuses) queued_[call].push_back(status);
}

// Used whenever the queue of that call is empty, and stays in force until Reset.
void ZantoScript::Default(const std::string& call, Zanto::TZANTO_STATUS status) {
  std::lock_guard<std::mutex> lock(mutex);
  defaults_[call] = status;
}

// Returns a copy, so the caller can read it while other threads go on adding calls.
std::vector<std::string> ZantoScript::Calls() {
  std::lock_guard<std::mutex> lock(mutex);
  return calls_;
}

int ZantoScript::Count(const std::string& call) {
  std::lock_guard<std::mutex> lock(mutex);
  int n = 0;
  for (const std::string& c : calls_) {
    // Matches the bare name or the name followed by a space and arguments. "SetProperty" counts
    // "SetProperty 1 3.000000" but not a SetPropertyAuto call, and a full text with arguments
    // matches just that call.
    if (c == call || c.rfind(call + " ", 0) == 0) ++n;
  }
  return n;
}

// Forgets the calls only; queued statuses, defaults and the lists of sent and written data stay.
void ZantoScript::ClearCalls() {
  std::lock_guard<std::mutex> lock(mutex);
  calls_.clear();
}

// Called with the mutex held.
Zanto::TZANTO_STATUS ZantoScript::Next(const std::string& call, const std::string& argument) {
  // Noted before the status is chosen, so calls that fail are counted as well.
  calls_.push_back(argument.empty() ? call : call + " " + argument);
  auto queued = queued_.find(call);
  // A used-up queue stays in the map as an empty one, so finding the name is not enough.
  if (queued != queued_.end() && !queued->second.empty()) {
    Zanto::TZANTO_STATUS status = queued->second.front();
    queued->second.pop_front();
    return status;
  }
  auto fallback = defaults_.find(call);
  return fallback == defaults_.end() ? Zanto::zantoSuccess : fallback->second;
}

// Plays the frames in order through the stream's image callback and returns after the last
// callback has finished. An unknown handle makes at() throw on the caller's thread.
void ZantoScript::DeliverFrames(int handle, const std::vector<ScriptedFrame>& frames) {
  ScriptedStream stream;
  {
    std::lock_guard<std::mutex> lock(mutex);
    stream = streams.at(handle);
  }
  std::thread library([&] {
    for (const ScriptedFrame& f : frames) {
      if (f.nullRecord) {
        stream.image(nullptr);
        continue;
      }
      auto record = std::make_unique<Zanto::TZANTOStreamWrapper>();
      // Fields not set below reach the callback as zero.
      std::memset(static_cast<void*>(record.get()), 0, sizeof *record);
      // Carries the userContext given at registration, by which the callback can find its owner;
      // the next line can take it away.
      record->profile = stream.profile;
      if (f.nullContext) record->profile.userContext = nullptr;
      record->streamHandle = handle;
      record->status = f.status;
      record->depthTimeStamp = f.depthStamp;
      record->colorTimeStamp = f.colorStamp;
      record->systemTime = f.system;
      // A 640x480 depth image with infrared beside it, or a colour image: stand-in blocks.
      static unsigned char block[2 * 640 * 480 * 2 + 64];
      record->depthBlock = block;
      record->depthImage = block + 16;
      record->depthImageSize = 640 * 480 * 2;
      // Infrared starts right behind the 614400 depth bytes and takes 307200 more, ending at
      // 921616 within the block of 1228864. Colour points at the same bytes as depth. The block is
      // static, so deleting a record does not free it.
      record->irImage = block + 16 + 640 * 480 * 2;
      record->irImageSize = 640 * 480;
      record->colorBlock = block;
      record->colorImage = block + 16;
      record->colorImageSize = 640 * 480 * 2;
      {
        std::lock_guard<std::mutex> lock(mutex);
        // Entered before the callback runs, because the callback may release the frame at once and
        // ReleaseFrame deletes only records it finds here.
        outstanding.insert(record.get());
      }
      stream.image(record.release());  // given back through ReleaseFrame, or kept as lost
    }
  });
  // The thread uses this function's locals by reference, so it has to end before they go.
  library.join();
}

// Plays the library's side of buffer allocation: one memoryInit with size and count, then one
// getBuffer for each of the `count` buffers. The results are appended to `got`, which is complete
// once the thread is joined.
void ZantoScript::RequestBuffers(int handle, int bytes, int count,
                                 std::vector<unsigned char*>& got) {
  ScriptedStream stream;
  {
    std::lock_guard<std::mutex> lock(mutex);
    stream = streams.at(handle);
  }
  std::thread library([&] {
    stream.memoryInit(stream.profile.userContext, bytes, count);
    for (int i = 0; i < count; ++i) {
      // Stays null if the callback supplies no buffer, and is then recorded as null.
      unsigned char* buffer = nullptr;
      stream.getBuffer(stream.profile.userContext, &buffer);
      got.push_back(buffer);
    }
  });
  library.join();
}

void ZantoScript::FreeBuffer(int handle, unsigned char* buffer) {
  ScriptedStream stream;
  {
    std::lock_guard<std::mutex> lock(mutex);
    stream = streams.at(handle);
  }
  std::thread library([&] {
    // Only the profile is filled in, since freeBuffer gets no separate context and has to take it
    // from the record.
    Zanto::TZANTOStreamWrapper record{};
    record.profile = stream.profile;
    stream.freeBuffer(&record, buffer);
  });
  library.join();
}

// Sends one event to each registered callback, in order of registration. The flags replace the
// whole event or only its context by null; a null event takes precedence.
void ZantoScript::FireEvent(int type, bool nullContext, bool nullEvent) {
  std::vector<std::pair<Zanto::EventCallback, void*>> callbacks;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Working on a copy lets a callback register or unregister without disturbing the loop.
    callbacks = eventCallbacks;
  }
  std::thread library([&] {
    for (auto& [callback, context] : callbacks) {
      if (nullEvent) {
        callback(nullptr);
        continue;
      }
      // The event is destroyed after its callback returns, so a callback must not keep the
      // pointer.
      auto event = std::make_unique<Zanto::TZANTOEventDetails>();
      event->EventType = static_cast<Zanto::TZANTOEventType>(type);
      std::strcpy(event->DeviceDetails.DeviceID, "USB\\VID_7A3C&PID_0A66\\SCRIPTED");
      event->Context = nullContext ? nullptr : context;
      callback(event.get());
    }
  });
  library.join();
}

}  // namespace tstest

namespace {
tstest::ZantoScript& S() { return tstest::ZantoScript::Get(); }
}  // namespace

// Every scripted call: under the script's lock, the next status of the call.
#define SCRIPTED(name, argument)               \
  std::lock_guard<std::mutex> lock(S().mutex); \
  Zanto::TZANTO_STATUS status = S().Next(name, argument)

namespace Zanto {

CZANTO_DLL::CZANTO_DLL() : m_selectedIndex(0) {}
CZANTO_DLL::~CZANTO_DLL() = default;

// SCRIPTED leaves `lock` and `status` in the method's own scope, so the rest of the body runs
// under the mutex. The mutex is not recursive: a body must not call Count, Queue or another
// scripted method.
TZANTO_STATUS CZANTO_DLL::InitCamera(TStreamType type, bool handleDeviceEvents) {
  SCRIPTED("InitCamera", std::to_string(type) + (handleDeviceEvents ? " true" : " false"));
  return status;
}
TZANTO_STATUS CZANTO_DLL::CloseCamera(TStreamType type) {
  SCRIPTED("CloseCamera", std::to_string(type));
  return status;
}
TZANTO_STATUS CZANTO_DLL::SetLogLevel(TLogLevel level, const char16_t*) {
  SCRIPTED("SetLogLevel", std::to_string(level));
  return status;
}
TZANTO_STATUS CZANTO_DLL::GetRevision(FWRevisionInfo& firmware, DLLRevisionInfo& library,
                                      HWRevisionInfo& hardware) {
  SCRIPTED("GetRevision", "");
  // The outputs are written only on success, so after a failure the caller's variables keep their
  // old contents.
  if (status == zantoSuccess) {
    firmware = S().firmware;
    library = S().library;
    hardware = S().hardware;
  }
  return status;
}
TZANTO_STATUS CZANTO_DLL::GetGVD(TGVDInfo& gvd) {
  SCRIPTED("GetGVD", "");
  if (status == zantoSuccess) gvd = S().gvd;
  return status;
}
// The status is taken and then ignored, because the call returns a count; a test controls it
// through `connected`.
int CZANTO_DLL::GetNumberOfConnectedZANTODevices() {
  SCRIPTED("GetNumberOfConnectedZANTODevices", "");
  (void)status;
  return S().connected;
}
TZANTO_STATUS CZANTO_DLL::SelectZANTODevice(TZANTODeviceDetails* details) {
  // A null pointer is noted as "null" and not followed.
  SCRIPTED("SelectZANTODevice", details ? details->DeviceID : "null");
  return status;
}
TZANTO_STATUS CZANTO_DLL::GetSelectedZANTODevice(TZANTODeviceDetails* details) {
  SCRIPTED("GetSelectedZANTODevice", "");
  if (status == zantoSuccess) *details = S().selected;
  return status;
}
TZANTO_STATUS CZANTO_DLL::QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                            float& defaultValue, bool& autoCapable) {
  SCRIPTED("QueryPropertyInfo", std::to_string(property));
  if (status == zantoSuccess) {
    range = {S().rangeMin, S().rangeMax};
    step = S().step;
    defaultValue = S().defaultValue;
    autoCapable = S().autoCapable;
  }
  return status;
}
TZANTO_STATUS CZANTO_DLL::QueryProperty(Property property, float& value) {
  SCRIPTED("QueryProperty", std::to_string(property));
  // A property that was never set is created here and reads as 0.
  if (status == zantoSuccess) value = S().values[property];
  return status;
}
TZANTO_STATUS CZANTO_DLL::QueryPropertyAuto(Property property, bool& isAuto, float& value) {
  SCRIPTED("QueryPropertyAuto", std::to_string(property));
  if (status == zantoSuccess) {
    isAuto = S().isAuto;
    value = S().values[property];
  }
  return status;
}
TZANTO_STATUS CZANTO_DLL::SetPropertyAuto(Property property, bool isAuto, float value) {
  SCRIPTED("SetPropertyAuto",
           std::to_string(property) + (isAuto ? " true " : " false ") + std::to_string(value));
  // A later query reads this value back. The mode is not kept: QueryPropertyAuto reports the
  // script's own isAuto.
  if (status == zantoSuccess) S().values[property] = value;
  return status;
}
TZANTO_STATUS CZANTO_DLL::SetProperty(Property property, float value) {
  SCRIPTED("SetProperty", std::to_string(property) + " " + std::to_string(value));
  if (status == zantoSuccess) S().values[property] = value;
  return status;
}
TZANTO_STATUS CZANTO_DLL::ReadAllProperties(AllProperties& all) {
  SCRIPTED("ReadAllProperties", "");
  if (status == zantoSuccess) all = S().readAll;
  return status;
}
TZANTO_STATUS CZANTO_DLL::WriteAllProperties(AllProperties all) {
  SCRIPTED("WriteAllProperties", "");
  // Noted whatever the status, so a test can also see what a failed write carried.
  S().written.push_back(all);
  return status;
}
TZANTO_STATUS CZANTO_DLL::SendHWmonitorCommand(TZANTOCommandDetails& command) {
  uint32_t opcode = 0, parameter = 0;
  // The opcode is at byte 4 of the packet and the parameter at byte 8, copied out so that
  // alignment does not matter.
  std::memcpy(&opcode, command.packet + 4, 4);
  std::memcpy(&parameter, command.packet + 8, 4);
  SCRIPTED("SendHWmonitorCommand", std::to_string(opcode) + " " + std::to_string(parameter));
  // Both are noted even if the status is a failure, so a refused command can still be examined.
  S().sentOpcodes.push_back(opcode);
  S().sentParameters.push_back(parameter);
  // Opcode 57 answers with one data byte and the scripted size; a size of 0 plays an empty answer.
  // Other opcodes have no answer.
  if (opcode == 57) {
    command.answerSize = S().irlemAnswerSize;
    command.answerData[0] = static_cast<uint8_t>(S().irlemMode);
  } else {
    command.answerSize = 0;
  }
  return status;
}
TZANTO_STATUS CZANTO_DLL::RegisterStream(ImageCallback image, MemoryInitCallback memoryInit,
                                         GetBufferCallback getBuffer, FreeBufferCallback freeBuffer,
                                         TZANTOStreamProfile profile, int& handle) {
  SCRIPTED("RegisterStream", std::to_string(profile.streamType));
  if (status == zantoSuccess) {
    // With no stream registered the handle is 100, and a second stream beside it gets 101. A
    // failed registration leaves the handle unset and stores no callbacks.
    handle = 100 + static_cast<int>(S().streams.size());
    S().streams[handle] = {image, memoryInit, getBuffer, freeBuffer, profile};
  }
  return status;
}
TZANTO_STATUS CZANTO_DLL::UnRegisterStream(int handle) {
  SCRIPTED("UnRegisterStream", std::to_string(handle));
  // Removed even when the status is a failure; an unknown handle changes nothing.
  S().streams.erase(handle);
  return status;
}
// Delivers nothing by itself; frames arrive only when a test calls DeliverFrames.
TZANTO_STATUS CZANTO_DLL::GetFrame(int handle) {
  SCRIPTED("GetFrame", std::to_string(handle));
  return status;
}
TZANTO_STATUS CZANTO_DLL::ReleaseFrame(int handle, TZANTOStreamWrapper* wrapper) {
  SCRIPTED("ReleaseFrame", std::to_string(handle));
  ++S().released;
  // Deletes a record only if it is still listed as outstanding. A null, foreign or already
  // released pointer adds to `released` but is not deleted.
  if (S().outstanding.erase(wrapper) != 0) delete wrapper;
  return status;
}
TZANTO_STATUS CZANTO_DLL::SetDynamicFps(int fps) {
  SCRIPTED("SetDynamicFps", std::to_string(fps));
  S().fpsSet.push_back(fps);
  return status;
}
TZANTO_STATUS CZANTO_DLL::RegisterEventCallback(EventCallback callback, void* context) {
  SCRIPTED("RegisterEventCallback", "");
  // The callback is stored even if the status is a failure, and a pair registered twice receives
  // each event twice.
  S().eventCallbacks.emplace_back(callback, context);
  return status;
}
TZANTO_STATUS CZANTO_DLL::UnRegisterEventCallback(EventCallback callback, void* context) {
  SCRIPTED("UnRegisterEventCallback", "");
  auto& list = S().eventCallbacks;
  for (auto it = list.begin(); it != list.end(); ++it) {
    // Both callback and context must match, so owners that share one callback function are kept
    // apart. Only the first match goes, and the loop stops because erase invalidates the iterator.
    if (it->first == callback && it->second == context) {
      list.erase(it);
      break;
    }
  }
  return status;
}

}  // namespace Zanto

// The library's projection of camera slot 0: only its calibration block is scripted.
Projection* Projection::GetInstance() {
  // Aligned memory the size of the object, with no constructor run on it. That is enough only
  // because the two methods below use the script and touch no member.
  alignas(Projection) static unsigned char storage[sizeof(Projection)];
  return reinterpret_cast<Projection*>(storage);
}
Zanto::TZANTO_STATUS Projection::GetProjectionSize(int& size) {
  SCRIPTED("GetProjectionSize", "");
  if (status == Zanto::zantoSuccess) size = static_cast<int>(S().calibration.size());
  return status;
}
Zanto::TZANTO_STATUS Projection::GetSerializedProjectionData(int& size, unsigned char* data) {
  SCRIPTED("GetSerializedProjectionData", std::to_string(size));
  if (status == Zanto::zantoSuccess) {
    // `size` is the room the caller offers. The copy stops at the smaller of it and the
    // calibration block, and `size` itself is not changed.
    std::memcpy(data, S().calibration.data(), std::min<size_t>(size, S().calibration.size()));
  }
  return status;
}

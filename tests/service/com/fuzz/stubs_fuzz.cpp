// Request bodies as a client process could send them, through the generated stubs into the
// camera, device, enumerator and active-stream objects over the scripted capture device. Input:
// the interface (one byte), the method (16 bits), then the body. Interface pointers in a request
// are read as this process's own callbacks (or null). Whatever the bytes, a call returns an
// HRESULT, the service's state stays whole, and once every object a reply handed out is released
// no client remains and no callback reference is left held.
#include <dlfcn.h>

#include <memory>
#include <vector>

#include "platform/com/rpcproxy.h"
#include "service/com/camera_platform.h"
#include "service/host/platform.h"
#include "service/com/jv3d_camera.h"
#include "service/com/jv3d_device.h"
#include "tests/service/com/com_fakes.h"
#include "tests/service/fake_capture_device.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace {

namespace rpc = platform::com::rpc;

// Interface pointers without a connection: requests name this process's callbacks, replies hand
// out objects the target releases after the call.
class LocalMarshaller final : public rpc::ObjectMarshaller {
 public:
  HRESULT MarshalInterface(rpc::Writer&, IUnknown* object, REFIID) override {
    if (object) {
      object->AddRef();
      handedOut.push_back(object);
    }
    return S_OK;
  }
  HRESULT UnmarshalInterface(rpc::Reader& in, REFIID iid, void** ppv) override {
    *ppv = nullptr;
    if (in.GetScalar<uint8_t>() == 0) return S_OK;
    IUnknown* object = nullptr;
    if (IsEqualIID(iid, IID_IJv3dBufferCb)) {
      object = &bufferCb;
    } else if (IsEqualIID(iid, IID_IJv3dClientsStreamingStatusCb)) {
      object = &statusCb;
    } else if (IsEqualIID(iid, IID_IJv3dDeviceListChangedCallback)) {
      object = &listCb;
    } else {
      return E_NOINTERFACE;
    }
    return object->QueryInterface(iid, ppv);
  }
  void ReleaseMarshalled(uint64_t) override {}

  void ReleaseAll() {
    for (IUnknown* object : handedOut) object->Release();
    handedOut.clear();
  }

  std::vector<IUnknown*> handedOut;
  comtest::BufferCb bufferCb;
  comtest::StatusCb statusCb;
  comtest::ListCb listCb;
};

struct World {
  World() {
    device = std::make_shared<tstest::FakeCaptureDevice>();
    device->SetProfiles(false, {nox::ProfileInfo(QVRImage::PIXEL_FORMAT_YUY2,
                                                 QVRCapture::STREAM_TYPE_COLOR, 30, 640, 480)});
    device->SetProjection(std::vector<unsigned char>(64, 3));
    registry.AddDevice(device);
    nox::com::SetCameraPlatform(&registry);
    void* module = dlopen(TS_PS_LIBRARY, RTLD_NOW);
    auto getClassObject = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(
        module ? dlsym(module, "DllGetClassObject") : nullptr);
    if (!getClassObject ||
        FAILED(getClassObject(IID_IJv3dDeviceListChangedCallback, IID_IPSFactoryBuffer,
                              reinterpret_cast<void**>(&factory)))) {
      std::abort();
    }
  }

  nox::DeviceRegistry<tstest::FakeCaptureDevice> registry;
  std::shared_ptr<tstest::FakeCaptureDevice> device;
  IPSFactoryBuffer* factory = nullptr;
};

World& TheWorld() {
  static World* world = new World;  // kept to the end: stubs may be released late
  return *world;
}

const IID* const kInterfaces[] = {&IID_IJv3dCamera, &IID_IJv3dDevice, &IID_IJv3dDataEnum,
                                  &IID_IJv3dActiveStream};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsfuzz::Environment();
  World& world = TheWorld();
  tsfuzz::FuzzInput in(data, size);
  const IID& iid = *kInterfaces[in.U8() % std::size(kInterfaces)];
  const uint16_t method = in.U16();
  const auto body = in.Rest();

  LocalMarshaller marshaller;
  {
    // The served object: a fresh one of the chosen interface.
    ATL::CComObject<CJv3dCameraObject>* camera = nullptr;
    TS_FUZZ_CHECK(SUCCEEDED(ATL::CComObject<CJv3dCameraObject>::CreateInstance(&camera)));
    camera->AddRef();
    IUnknown* server = static_cast<IJv3dCamera*>(camera);
    IJv3dDevice* device = nullptr;
    IJv3dDataEnum* profiles = nullptr;
    IJv3dActiveStream* stream = nullptr;
    if (!IsEqualIID(iid, IID_IJv3dCamera)) {
      TS_FUZZ_CHECK(camera->GetDevice(0, 0, &device) == S_OK);
      server = device;
      if (IsEqualIID(iid, IID_IJv3dDataEnum)) {
        TS_FUZZ_CHECK(device->GetDataEnum(0, 1, &profiles) == S_OK);
        server = profiles;
      } else if (IsEqualIID(iid, IID_IJv3dActiveStream)) {
        comtest::Variant set;
        comtest::FillProfileSet(&set.v, {comtest::ColourProfile()});
        TS_FUZZ_CHECK(device->AddClient(1, 0, 0, set.v, &marshaller.bufferCb, 1, &stream) == S_OK);
        server = stream;
      }
    }
    rpc::InterfaceStub* stub = nullptr;
    TS_FUZZ_CHECK(SUCCEEDED(world.factory->CreateStub(iid, server, &stub)));
    {
      rpc::Reader request(body.data(), body.size(), &marshaller);
      rpc::Writer reply(&marshaller);
      (void)stub->Invoke(method, request, reply);
    }
    delete stub;
    if (stream) stream->Release();
    if (profiles) profiles->Release();
    if (device) device->Release();
    camera->Release();
  }
  marshaller.ReleaseAll();
  TS_FUZZ_CHECK(world.device->LiveClients() == 0);
  TS_FUZZ_CHECK(marshaller.bufferCb.refs == 1);
  TS_FUZZ_CHECK(marshaller.statusCb.refs == 1);
  if (marshaller.listCb.refs != 1) {
    // Subscribed by the input: unsubscribe it, which must give back that reference.
    ATL::CComObject<CJv3dCameraObject>* camera = nullptr;
    ATL::CComObject<CJv3dCameraObject>::CreateInstance(&camera);
    camera->AddRef();
    TS_FUZZ_CHECK(camera->UnsubscribeToDeviceListChanged(&marshaller.listCb) == S_OK);
    camera->Release();
  }
  TS_FUZZ_CHECK(marshaller.listCb.refs == 1);
  return 0;
}

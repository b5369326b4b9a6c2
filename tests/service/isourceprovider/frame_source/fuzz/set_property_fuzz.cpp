// Property requests from the manager with names, boxes and profile sets from the input: a
// request either fails with a clear status or is answered, the source keeps the one profile the
// camera offers, and the offered profile is the only one a VideoProfile request is accepted for.
#include <string>

#include "platform/winrt/perception.h"
#include "service/isourceprovider/tessaview_source.h"
#include "tests/service/isourceprovider/frame_source/fake_source_camera.h"
#include "tests/service/isourceprovider/frame_source/recording_manager.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace {

using platform::ComPtr;
using platform::winrt::Box;
using platform::winrt::HString;
using Windows::Foundation::TimeSpan;
using Windows::Foundation::Collections::IPropertySet;
using KS = Windows::Devices::Perception::KnownPerceptionVideoFrameSourceProperties;
using KP = Windows::Devices::Perception::KnownPerceptionVideoProfileProperties;
using Status = Windows::Devices::Perception::Provider::PerceptionFrameProviderPropertyChangeStatus;

// Turns the input into at most eight property change requests and sends them to one infrared
// source that lives as long as the process. BoxOf and SetOf build the values and call each other,
// with a depth argument to end the nesting. IsOfferedProfile is the yardstick for both the
// requested value and the profile the source holds afterwards. The source is shared by all inputs,
// so a profile wrongly taken over from one request would also fail the checks of later ones.
struct World {
  World() {
    source = platform::winrt::Make<TessaviewCam::TessaviewSource>(u"Infrared");
    source->Initialize(camera, true);
  }
  // As the provider's teardown: the camera's copy of the callbacks still holds the source.
  ~World() {
    source->UnInitialize();
    source->Close();
  }
  // The order of these members matters: the manager registers itself before the constructor body
  // makes the source, and on the way out the source goes first, then the camera it was initialized
  // with, then the manager.
  tessaview_test::RecordingManager manager;
  tessaview_test::FakeSourceCamera camera;
  ComPtr<TessaviewCam::TessaviewSource> source;
};

// One character per input byte. Control bytes move up by 0x40, so 0x00 becomes '@' and 0x1F
// becomes '_', and no NUL can cut the text short.
std::u16string TextOf(tsfuzz::FuzzInput& in) {
  std::u16string text;
  for (uint8_t b : in.Block(64)) text.push_back(static_cast<char16_t>(b < 0x20 ? b + 0x40 : b));
  return text;
}

// A box of the type the input picks; null for "empty".
ComPtr<IInspectable> BoxOf(tsfuzz::FuzzInput& in, int depth);

ComPtr<IInspectable> SetOf(tsfuzz::FuzzInput& in, int depth) {
  ComPtr<IPropertySet> set;
  if (FAILED(platform::winrt::CreatePropertySet(&set))) return {};
  const std::u16string_view keys[] = {KP::BitmapPixelFormat, KP::BitmapAlphaMode, KP::Width,
                                      KP::Height, KP::FrameDuration};
  // Bits 0 to 4 choose the keys: 0x05 leaves only BitmapPixelFormat and Width, so incomplete
  // profiles are tried as well.
  const uint8_t present = in.U8();
  for (int i = 0; i < 5; ++i) {
    if (!(present & (1 << i))) continue;
    // Mostly the right type with a nearly right value, sometimes anything.
    ComPtr<IInspectable> value;
    if (in.Bool()) {
      // Both are read before the switch, so each key uses up the same input whether or not its
      // exact value is taken.
      const uint32_t v = in.U32();
      const bool exact = in.Bool();
      switch (i) {
        case 0:
          value = Box<UINT32>(exact ? 62u : v);
          break;
        case 1:
          value = Box<UINT32>(exact ? 2u : v);
          break;
        case 2:
          value = Box<INT32>(exact ? 640 : static_cast<INT32>(v));
          break;
        case 3:
          value = Box<INT32>(exact ? 480 : static_cast<INT32>(v));
          break;
        default:
          // The offered duration is a sixtieth of a second in 100 ns units, 10000000 / 60 rounded
          // up. Subtracting 1 from other values lets v = 0 produce a negative duration.
          value = Box<TimeSpan>(TimeSpan{exact ? 166667 : static_cast<INT64>(v) - 1});
          break;
      }
    } else {
      value = BoxOf(in, depth + 1);
    }
    set->Insert(HString(keys[i]).Get(), value.Get(), nullptr);
  }
  // One more entry under free text, so that a profile can also carry a key nobody asked for.
  if (in.Bool()) set->Insert(HString(TextOf(in)).Get(), BoxOf(in, depth + 1).Get(), nullptr);
  return ComPtr<IInspectable>(set.Get());
}

// Sets may nest twice: a set made at depth 0 fills its members at depth 1, where another set is
// allowed, and the members of that one at depth 2 get null in its place.
ComPtr<IInspectable> BoxOf(tsfuzz::FuzzInput& in, int depth) {
  switch (in.U8() % 9) {
    case 0:
      return {};
    case 1:
      return Box<INT32>(static_cast<INT32>(in.U32()));
    case 2:
      return Box<UINT32>(in.U32());
    case 3:
      // The shift reaches values beyond 32 bits: 0x1000 becomes 2^32.
      return Box<INT64>(static_cast<INT64>(in.U32()) << 20);
    case 4:
      return Box<DOUBLE>(static_cast<double>(static_cast<int32_t>(in.U32())) / 7.0);
    case 5:
      return Box<TimeSpan>(TimeSpan{static_cast<INT64>(in.U32())});
    case 6:
      return Box<bool>(in.Bool());
    case 7:
      return Box<HString>(HString(TextOf(in)));
    default:
      return depth < 2 ? SetOf(in, depth) : ComPtr<IInspectable>();
  }
}

// Reads the value through the source's own description class and compares all five fields with the
// fake camera's single profile. Null, a value that is not a property set, and a set the class
// rejects by throwing all count as not offered.
bool IsOfferedProfile(IInspectable* value) {
  ComPtr<IInspectable> holder(value);
  ComPtr<IPropertySet> set;
  if (!value || FAILED(holder.As(&set))) return false;
  try {
    auto d = platform::winrt::Make<TessaviewCam::VideoSourceDescription>(set.Get());
    return d->Format() == 62 && d->AlphaMode() == 2 && d->Width() == 640 && d->Height() == 480 &&
           d->FrameDuration() == 166667;
  } catch (const platform::winrt::HResultError&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsfuzz::Environment();
  // Local to the function, so it is built on the first input and after Environment has run, not at
  // program load.
  static World world;
  tsfuzz::FuzzInput in(data, size);
  for (int n = 0; n < 8 && !in.empty(); ++n) {
    std::u16string name;
    switch (in.U8() % 4) {
      case 0:
        name = KS::VideoProfile;
        break;
      case 1:
        name = KS::SupportedVideoProfiles;
        break;
      case 2:
        name = KS::AvailableVideoProfiles;
        break;
      default:
        name = TextOf(in);
        break;
    }
    ComPtr<IInspectable> value = BoxOf(in, 0);
    ComPtr<Windows::Devices::Perception::Provider::IPerceptionPropertyChangeRequest> request;
    if (FAILED(platform::winrt::CreatePerceptionPropertyChangeRequest(HString(name).Get(),
                                                                      value.Get(), &request))) {
      continue;  // an empty name: the platform refuses it before the source sees it
    }
    const HRESULT hr = world.source->SetProperty(request.Get());
    TS_FUZZ_CHECK(hr == S_OK || hr == E_BOUNDS || hr == E_NOINTERFACE || hr == E_POINTER);
    Status status = Status::Unknown;
    request->get_Status(&status);
    if (name == KS::VideoProfile && hr == S_OK) {
      // Checked in both directions: the offered profile must be accepted, and anything else must
      // not be.
      TS_FUZZ_CHECK((status == Status::Accepted) == IsOfferedProfile(value.Get()));
    }
    // For the two read-only lists the call itself succeeds, and the refusal shows only in the
    // request's status, whatever the value was.
    if (name == KS::SupportedVideoProfiles || name == KS::AvailableVideoProfiles) {
      TS_FUZZ_CHECK(hr == S_OK && status == Status::PropertyReadOnly);
    }
    // The profile in force is still the one the camera offers.
    ComPtr<IPropertySet> props;
    TS_FUZZ_CHECK(world.source->get_Properties(&props) == S_OK);
    ComPtr<IInspectable> current;
    TS_FUZZ_CHECK(props->Lookup(HString(KS::VideoProfile).Get(), &current) == S_OK);
    TS_FUZZ_CHECK(IsOfferedProfile(current.Get()));
  }
  return 0;
}

// The exported-surface test's importer of ZANTO_DLL (surface.h): every operation of the library's
// exported classes that an importer may call.
#include "hwlib/legacy/api/zanto_dll.h"
#include "hwlib/legacy/api/zanto_dll_internal.h"
#include "hwlib/streams/mirror/general_image_processing.h"
#include "hwlib/streams/projection/projection.h"
#include "tests/hwlib/exports/surface.h"

namespace {

using namespace Zanto;
using Api = CZANTO_DLL;
using Internal = CZANTO_DLL_INTERNAL;

// Builds a table of names and code addresses for the test to walk, while a second function,
// compiled but not run, refers to what has no address to list. Each entry takes a member pointer,
// and Address reduces it to a code address. Naming a member here also makes the linker resolve it,
// so the table checks linking as well as supplying data. Overloaded members need the exact
// signature in the cast: GetGVD appears once for TGVDInfo& and once for char*, and a signature the
// header lacks stops compilation. Both entries carry the same name text, Api::GetGVD.
const ListedOperation kOperations[] = {
    // The camera object. Its virtual InitCamera is reached through its virtual table.
    TS_OVERLOAD(Api, SetLogLevel, TZANTO_STATUS (Api::*)(TLogLevel)),
    TS_OVERLOAD(Api, SetLogLevel, TZANTO_STATUS (Api::*)(TLogLevel, const char16_t*)),
    TS_OPERATION(Api, SetLogDirectory),
    TS_OPERATION(Api, StopLogging),
    TS_OPERATION(Api, PrintLineToZantoLog),
    TS_OPERATION(Api, CloseCamera),
    TS_OVERLOAD(Api, RegisterStream,
                TZANTO_STATUS (Api::*)(ImageCallback, MemoryInitCallback, GetBufferCallback,
                                       FreeBufferCallback, TZANTOStreamProfile, int&)),
    TS_OVERLOAD(Api, RegisterStream,
                TZANTO_STATUS (Api::*)(ImageCallback, TZANTOStreamProfile, int&)),
    TS_OPERATION(Api, UnRegisterStream),
    TS_OPERATION(Api, GetFrame),
    TS_OPERATION(Api, ReleaseFrame),
    TS_OPERATION(Api, ReleaseAllFrames),
    TS_OPERATION(Api, GetNumberOfCameraProfiles),
    TS_OPERATION(Api, GetListOfCameraProfiles),
    TS_OPERATION(Api, SetDynamicFps),
    TS_OPERATION(Api, GetCurrDynamicFpsData),
    TS_OPERATION(Api, QueryProperty),
    TS_OPERATION(Api, QueryPropertyAuto),
    TS_OPERATION(Api, SetProperty),
    TS_OPERATION(Api, QueryPropertyInfo),
    TS_OPERATION(Api, SetPropertyAuto),
    TS_OPERATION(Api, ReadAllProperties),
    TS_OPERATION(Api, WriteAllProperties),
    TS_OVERLOAD(Api, SendHWmonitorCommand, TZANTO_STATUS (Api::*)(TZANTOCommandDetails&)),
    TS_OVERLOAD(Api, SendHWmonitorCommand,
                TZANTO_STATUS (Api::*)(TZANTODeviceDetails*, TZANTOCommandDetails&)),
    TS_OPERATION(Api, ReadTemperatures),
    TS_OPERATION(Api, CameraHWReset),
    TS_OPERATION(Api, ConnectivityCheck),
    TS_OPERATION(Api, GetFWLastError),
    TS_OPERATION(Api, ActivateDebugFormat),
    TS_OPERATION(Api, ReadDefaultVendorControlSet),
    TS_OPERATION(Api, WriteDefaultVendorControlSet),
    TS_OVERLOAD(Api, GetCalibrationData, TZANTO_STATUS (Api::*)(TCalibrationData&)),
    TS_OVERLOAD(Api, GetCalibrationData, TZANTO_STATUS (Api::*)(TCalibrationParameters&)),
    TS_OVERLOAD(Api, GetRevision,
                TZANTO_STATUS (Api::*)(FWRevisionInfo&, DLLRevisionInfo&, HWRevisionInfo&)),
    TS_OVERLOAD(Api, GetGVD, TZANTO_STATUS (Api::*)(TGVDInfo&)),
    TS_OVERLOAD(Api, GetGVD, TZANTO_STATUS (Api::*)(char*)),
    TS_OPERATION(Api, getGVDStringSize),
    TS_OPERATION(Api, CheckDefaultVendorControlSet),
    TS_OPERATION(Api, IsValueInPropertyRange),
    TS_OPERATION(Api, GetNumberOfConnectedZANTODevices),
    TS_OPERATION(Api, GetListOfZANTODevices),
    TS_OPERATION(Api, SelectZANTODevice),
    TS_OPERATION(Api, GetSelectedZANTODevice),
    TS_OPERATION(Api, GetCameraProjectionObject),
    TS_OVERLOAD(Api, RegisterEventCallback, TZANTO_STATUS (Api::*)(EventCallback, void*)),
    TS_OVERLOAD(Api, RegisterEventCallback, TZANTO_STATUS (Api::*)(EventCallback)),
    TS_OPERATION(Api, UnRegisterEventCallback),
    TS_OPERATION(Api, MirrorDepth),
    TS_OPERATION(Api, MirrorIR),
    TS_OPERATION(Api, MirrorUVMap),
    TS_OPERATION(Api, MirrorYUY2),
    TS_OPERATION(Api, MirrorVertices),
    TS_OPERATION(Api, InstallACPIDriver),
    TS_OPERATION(Api, SetCameraPowerOff),
    TS_OPERATION(Api, SetCameraPowerOn),
    TS_OPERATION(Api, UpdateFirmware),
    TS_OPERATION(Api, GetAttachedFirmwareVersionNumber),
    TS_OVERLOAD(Api, GetRevision, TZANTO_STATUS (Api::*)(FWRevisionInfo&, DLLRevisionInfo&)),
    TS_OVERLOAD(Api, GetRevision, TZANTO_STATUS (Api::*)(VersionInfo&, DLLRevisionInfo&)),
    TS_OPERATION(Api, GetFWData),
    TS_OPERATION(Api, GetFrameSync),
    TS_OPERATION(Api, GetCurrentConfigurationMaxDepthValue),
    TS_OPERATION(Api, GetCurrentConfigurationMaxIRValue),
    TS_OVERLOAD(Api, operator=, Api& (Api::*)(const Api&)),
    // The internal camera object; its InitCamera (TStreamType) is not virtual here.
    TS_OVERLOAD(Internal, InitCamera, TZANTO_STATUS (Internal::*)(TStreamType)),
    TS_OPERATION(Internal, OpenRestrictedAbilities),
    TS_OPERATION(Internal, StopWaitingForMissingCameras),
    TS_OPERATION(Internal, IsDFUConnected),
    TS_OPERATION(Internal, AcpiCommandResetCamera),
    TS_OPERATION(Internal, AcpiCommandSetCameraPowerOff),
    TS_OPERATION(Internal, AcpiCommandSetCameraPowerOn),
    TS_OPERATION(Internal, AcpiCommandEnterDfuMode),
    TS_OPERATION(Internal, AcpiCommandExitDfuMode),
    TS_OPERATION(Internal, InitializeThermalData),
    TS_OPERATION(Internal, GetThermalData),
    TS_OVERLOAD(Internal, operator=, Internal& (Internal::*)(const Internal&)),
    // The projection object.
    TS_OPERATION(Projection, GetInstance),
    TS_OPERATION(Projection, GetProjectionSize),
    TS_OPERATION(Projection, GetSerializedProjectionData),
    TS_OPERATION(Projection, SetSerializedProjectionData),
    TS_OPERATION(Projection, SaveProjectionToFile),
    TS_OPERATION(Projection, SetProjectionFromFile),
    TS_OPERATION(Projection, ConvertDepth_Uint16ToMM),
    TS_OVERLOAD(Projection, MapDepthToColorCoordinates,
                TZANTO_STATUS (Projection::*)(unsigned int, unsigned int, uint16_t*, float*, bool,
                                              TMirroredCamera)),
    TS_OVERLOAD(Projection, MapDepthToColorCoordinates,
                TZANTO_STATUS (Projection::*)(unsigned int, Point3DF32*, Point2DF32*, bool,
                                              TMirroredCamera)),
    TS_OVERLOAD(Projection, ProjectImageToRealWorld,
                TZANTO_STATUS (Projection::*)(unsigned int, unsigned int, uint16_t*, float*,
                                              TCoordinatSystemDirection, TMirroredCamera)),
    TS_OVERLOAD(Projection, ProjectImageToRealWorld,
                TZANTO_STATUS (Projection::*)(unsigned int, Point3DF32*, Point3DF32*,
                                              TCoordinatSystemDirection, TMirroredCamera)),
    // The mirroring service: only its instance.
    TS_OPERATION(GeneralImageProcessing, GetInstance),
};

}  // namespace

// Never called: it makes the module link the constructors, destructors and virtual tables.
TS_SURFACE_API void ZantoDllConstructEveryExportedClass() {
  // C++ has no way to take the address of a constructor or destructor, so these cannot be table
  // entries. Defining a local object refers to both: the constructor here and the destructor at
  // the closing brace. Compiling the body is enough for the linker to need them.
  Api api;
  // Copying from an existing object selects the copy constructor, a separate symbol from the
  // default one above. The table's operator= entry covers assignment only, so this line is what
  // covers copying at construction.
  Api copy(api);
  // This overload stays out of the table because a pointer to a virtual member does not hold a
  // code address under the common Itanium C++ ABI. It encodes a position in the virtual table, so
  // Address would return a small number, and the test's dladdr lookup would not find a library
  // file for it. Calling it here names the operation without needing its address.
  api.InitCamera(StreamType_Depth, false);
  // The internal class has its own constructor and destructor, so it needs its own object even
  // though the public class is already covered.
  Internal internal;
  Internal internalCopy(internal);
  // The arguments only select the two-parameter constructor. Their values have no effect, since
  // the body does not run. GetInstance in the table does not stand in for this, because listing it
  // names that function and not the constructor.
  Projection projection(0, false);
}

// The caller receives a pointer to the module's own constant table, not a copy. It must not free
// it, and may read it only while this module stays loaded. The output pointer is written
// unconditionally, so it must not be null.
int ZantoDllListedOperations(const ListedOperation** operations) {
  *operations = kOperations;
  // The count follows the table, so adding or removing an entry needs no other edit. With two
  // 8-byte pointers per entry, a table of three would take 48 bytes, and 48 / 16 gives 3. The test
  // requires a count above zero.
  return static_cast<int>(sizeof kOperations / sizeof kOperations[0]);
}

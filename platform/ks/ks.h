// Kernel streaming: property and event requests to a device's topology nodes (IKsControl) and the
// node list of a device (IKsTopologyInfo).
#pragma once

#include <cstddef>

#include "platform/com/unknwn.h"
#include "platform/win32/windows.h"

struct KSIDENTIFIER {
  GUID Set;
  ULONG Id;
  ULONG Flags;
};
typedef KSIDENTIFIER KSPROPERTY;
typedef KSIDENTIFIER KSMETHOD;
typedef KSIDENTIFIER KSEVENT;
typedef KSPROPERTY* PKSPROPERTY;
typedef KSMETHOD* PKSMETHOD;
typedef KSEVENT* PKSEVENT;
static_assert(sizeof(KSIDENTIFIER) == 24);

// A property request addressed to one node of the topology.
struct KSP_NODE {
  KSPROPERTY Property;
  ULONG NodeId;
  ULONG Reserved;
};
static_assert(sizeof(KSP_NODE) == 32);
static_assert(offsetof(KSP_NODE, NodeId) == 24);

constexpr ULONG KSPROPERTY_TYPE_GET = 0x00000001;
constexpr ULONG KSPROPERTY_TYPE_SET = 0x00000002;
constexpr ULONG KSPROPERTY_TYPE_BASICSUPPORT = 0x00000200;
constexpr ULONG KSPROPERTY_TYPE_DEFAULTVALUES = 0x00010000;
constexpr ULONG KSPROPERTY_TYPE_TOPOLOGY = 0x10000000;

// Reply of a basic-support request: the description, then one members header per member list.
struct KSPROPERTY_DESCRIPTION {
  ULONG AccessFlags;
  ULONG DescriptionSize;
  KSIDENTIFIER PropTypeSet;
  ULONG MembersListCount;
  ULONG Reserved;
};
static_assert(sizeof(KSPROPERTY_DESCRIPTION) == 40);

struct KSPROPERTY_MEMBERSHEADER {
  ULONG MembersFlags;
  ULONG MembersSize;
  ULONG MembersCount;
  ULONG Flags;
};
static_assert(sizeof(KSPROPERTY_MEMBERSHEADER) == 16);

constexpr ULONG KSPROPERTY_MEMBER_RANGES = 0x00000001;
constexpr ULONG KSPROPERTY_MEMBER_STEPPEDRANGES = 0x00000002;
constexpr ULONG KSPROPERTY_MEMBER_VALUES = 0x00000003;

constexpr ULONG KSEVENT_TYPE_ENABLE = 0x00000001;
constexpr ULONG KSEVENTF_EVENT_HANDLE = 0x00000001;

// Notification of an enabled event. The reserved words keep the record's natural 64-bit layout.
struct KSEVENTDATA {
  ULONG NotificationType;
  union {
    struct {
      HANDLE Event;
      ULONG_PTR Reserved[2];
    } EventHandle;
  };
};
static_assert(sizeof(KSEVENTDATA) == 32);

struct IKsControl : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY property, ULONG propertyLength,
                                               LPVOID data, ULONG dataLength,
                                               ULONG* bytesReturned) = 0;
  virtual HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD method, ULONG methodLength, LPVOID data,
                                             ULONG dataLength, ULONG* bytesReturned) = 0;
  // With an event: enables it as `data` says. With a null event and the data of an enabled one:
  // disables that event.
  virtual HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT event, ULONG eventLength, LPVOID data,
                                            ULONG dataLength, ULONG* bytesReturned) = 0;

 protected:
  ~IKsControl() = default;
};
TS_DECLARE_IID(IKsControl, "28F54685-06FD-11D2-B27A-00A0C9223196");

struct IKsTopologyInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_NumNodes(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NodeType(DWORD node, GUID* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NodeName(DWORD node, WCHAR* name, DWORD size,
                                                 DWORD* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateNodeInstance(DWORD node, REFIID riid, void** ppv) = 0;

 protected:
  ~IKsTopologyInfo() = default;
};
TS_DECLARE_IID(IKsTopologyInfo, "720D4AC0-7533-11D0-A5D6-28DB04C10000");

// HRESULT of a request the node does not know.
constexpr HRESULT KS_E_NOT_FOUND = HRESULT_FROM_WIN32(1168);  // ERROR_NOT_FOUND

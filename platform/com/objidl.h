// The global interface table: an interface pointer registered once can be fetched by cookie
// from any thread of the process. Created with CoCreateInstance(CLSID_StdGlobalInterfaceTable,
// CLSCTX_INPROC_SERVER); there is one table per process.
//
// All apartments of a process share objects directly, and proxies to objects of other processes
// may be called from any thread, so the table hands out the registered pointer itself, proxies
// included, to every thread whatever its apartment.
#pragma once

#include "platform/com/guiddef.h"
#include "platform/com/unknwn.h"

struct IGlobalInterfaceTable : IUnknown {
  // E_INVALIDARG for a null object or cookie pointer; E_NOINTERFACE when the object does not
  // implement riid.
  virtual HRESULT STDMETHODCALLTYPE RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID riid,
                                                              DWORD* pdwCookie) = 0;
  // E_INVALIDARG for a cookie that is not registered.
  virtual HRESULT STDMETHODCALLTYPE RevokeInterfaceFromGlobal(DWORD dwCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid,
                                                           void** ppv) = 0;

 protected:
  ~IGlobalInterfaceTable() = default;
};
TS_DECLARE_IID(IGlobalInterfaceTable, "00000146-0000-0000-C000-000000000046");
inline constexpr IID IID_IGlobalInterfaceTable = platform::IidOf<IGlobalInterfaceTable>();
inline constexpr CLSID CLSID_StdGlobalInterfaceTable =
    platform::GuidFromText("00000323-0000-0000-C000-000000000046");

// Shared between the files of platform/com.
#pragma once

#include <vector>

#include "platform/com/objbase.h"

namespace platform::com {

// CO_E_NOTINITIALIZED unless the calling thread is in an apartment (explicitly or implicitly).
inline HRESULT RequireApartment() {
  return CurrentApartment() == Apartment::kNone ? CO_E_NOTINITIALIZED : S_OK;
}

// A class the runtime itself serves (the global interface table), or null. No reference is
// added: these objects live as long as the process.
IUnknown* BuiltinClassObject(REFCLSID clsid, DWORD contexts);

// activation.cpp: the class object this process registered for local-server activation (not
// suspended), with a reference for the caller; null when there is none.
IUnknown* FindLocalServerClassObject(REFCLSID clsid);
// activation.cpp: the classes that other processes may activate now.
std::vector<CLSID> LocalServerClasses();

// local_server.cpp: opens the endpoints of LocalServerClasses() and closes the others.
void UpdateClassEndpoints();
// local_server.cpp: the class object of a class served by another process, through the running
// server's endpoint or a server launched from HKCR\CLSID\{clsid}\LocalServer32.
HRESULT ActivateLocalServer(REFCLSID clsid, REFIID riid, void** ppv);

// security.cpp: whether the caller on `socket` may reach this process under the descriptor of
// CoInitializeSecurity (true without one); asked after the transport's own peer check.
bool CallerPermitted(int socket);

}  // namespace platform::com

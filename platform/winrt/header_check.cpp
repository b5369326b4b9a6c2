// Every public header of the family compiles on its own and together.
#include "platform/winrt/collections.h"
#include "platform/winrt/hstring.h"
#include "platform/winrt/imaging.h"
#include "platform/winrt/inspectable.h"
#include "platform/winrt/manager_service.h"
#include "platform/winrt/media.h"
#include "platform/winrt/perception.h"
#include "platform/winrt/property_value.h"
#include "platform/winrt/threading.h"

template class platform::winrt::Vector<HSTRING>;
template class platform::winrt::Vector<IInspectable*>;

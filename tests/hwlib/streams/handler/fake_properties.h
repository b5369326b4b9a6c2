// The camera's controls and modes as the stream layer's fake hardware layer answers them: each
// property with its description, value, auto flag and the status of each kind of call, and the
// camera's mode list. Writes are logged in order.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hwlib/base/hal_types.h"
#include "hwlib/base/property_records.h"
#include "hwlib/base/zanto_status.h"

namespace streamtest {

// Keeps a table of camera controls and a list of camera modes in memory, and answers queries and
// writes from them. A FakeProperty holds one control's state together with the statuses a test can
// preset to make a kind of call fail. The methods that read or change this state take one mutex
// and look controls up through Find while holding it. The index operator and the public fields
// bypass that mutex, so set them while no other thread is calling in. Writes are logged before the
// lookup, so refused and unknown ones appear in the log too.
struct FakeProperty {
  Zanto::RangeF32 range{0, 100};
  float step = 1;
  float defaultValue = 50;
  bool autoCapable = false;
  float value = 50;
  bool isAuto = false;
  Zanto::TZANTO_STATUS infoResult = Zanto::zantoSuccess;
  Zanto::TZANTO_STATUS queryResult = Zanto::zantoSuccess;
  Zanto::TZANTO_STATUS autoResult = Zanto::zantoSuccess;
  Zanto::TZANTO_STATUS setResult = Zanto::zantoSuccess;
};

class FakeProperties {
 public:
  // A property the map lacks answers zantoNotSupported, as a camera that does not offer it.
  std::map<int, FakeProperty> properties;
  std::vector<Zanto::TZANTOCameraProfile> modes;
  int countResult = 0;  // -1: the modes cannot be counted
  Zanto::TZANTO_STATUS listResult = Zanto::zantoSuccess;

  // Adds a default entry when the property is missing, so merely naming a control makes the camera
  // offer it, with value 50 in a range of 0 to 100. The reference stays valid as more entries are
  // added, because std::map does not move its elements.
  FakeProperty& operator[](Zanto::Property p) { return properties[static_cast<int>(p)]; }

  // Writes since the last TakeWrites(): "Set <property> <value>", "SetAuto <property> <flag>".
  std::vector<std::string> TakeWrites() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    // Swapping under the lock hands over the log and empties it in one step, so a write from
    // another thread lands in this batch or the next and is not lost.
    out.swap(writes_);
    return out;
  }
  int InfoQueries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return infoQueries_;
  }

  bool Offers(Zanto::Property p) {
    std::lock_guard<std::mutex> lock(mutex_);
    return Find(p) != nullptr;
  }
  // Goes by fixed numbers and ignores the table: with an empty table 5020 is supported here, yet
  // Query still answers zantoNotSupported for it.
  bool IsSupported(Zanto::Property property) {
    const int p = static_cast<int>(property);
    return (p >= 1 && p <= 11) || p == 238 || p == 5004 || p == 5005 || (p >= 5007 && p <= 5009) ||
           p == 5013 || p == 5020;
  }
  Zanto::TZANTO_STATUS Info(Zanto::Property p, Zanto::RangeF32& range, float& step, float& def,
                            bool& autoCapable) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before the lookup, so queries that fail are included.
    ++infoQueries_;
    FakeProperty* f = Find(p);
    if (!f) return Zanto::zantoNotSupported;
    if (f->infoResult != Zanto::zantoSuccess) return f->infoResult;
    range = f->range;
    step = f->step;
    def = f->defaultValue;
    autoCapable = f->autoCapable;
    return Zanto::zantoSuccess;
  }
  Zanto::TZANTO_STATUS Query(Zanto::Property p, float& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    FakeProperty* f = Find(p);
    if (!f) return Zanto::zantoNotSupported;
    // On a failure the caller's value is left untouched.
    if (f->queryResult == Zanto::zantoSuccess) value = f->value;
    return f->queryResult;
  }
  Zanto::TZANTO_STATUS QueryAuto(Zanto::Property p, bool& isAuto, float& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    FakeProperty* f = Find(p);
    if (!f) return Zanto::zantoNotSupported;
    if (f->autoResult != Zanto::zantoSuccess) return f->autoResult;
    isAuto = f->isAuto;
    value = f->value;
    return Zanto::zantoSuccess;
  }
  Zanto::TZANTO_STATUS Set(Zanto::Property p, float value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The logged value is cut to a whole number: 29.9 is logged as 29, while the table stores
    // 29.9.
    writes_.push_back("Set " + std::to_string(static_cast<int>(p)) + " " +
                      std::to_string(static_cast<int>(value)));
    FakeProperty* f = Find(p);
    if (!f) return Zanto::zantoNotSupported;
    if (f->setResult != Zanto::zantoSuccess) return f->setResult;
    f->value = value;
    // A successful manual write also ends automatic mode.
    f->isAuto = false;
    return Zanto::zantoSuccess;
  }
  Zanto::TZANTO_STATUS SetAuto(Zanto::Property p, bool isAuto, float value) {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.push_back("SetAuto " + std::to_string(static_cast<int>(p)) + " " +
                      std::to_string(isAuto ? 1 : 0));
    FakeProperty* f = Find(p);
    if (!f) return Zanto::zantoNotSupported;
    if (f->setResult != Zanto::zantoSuccess) return f->setResult;
    f->isAuto = isAuto;
    // With auto on, the value passed in is dropped: SetAuto with true and 80 on a control at 50
    // leaves it at 50.
    if (!isAuto) f->value = value;
    return Zanto::zantoSuccess;
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Any negative countResult gives -1; otherwise the number itself is ignored and the size of
    // the mode list is returned.
    return countResult < 0 ? -1 : static_cast<int>(modes.size());
  }
  Zanto::TZANTO_STATUS List(Zanto::TZANTOCameraProfile* list, int capacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (listResult != Zanto::zantoSuccess) return listResult;
    // Fills what fits before reporting a shortage: with 5 modes and a capacity of 3, three are
    // copied and the status is zantoBufferIsTooSmall. The capacity must not be negative.
    const int n = std::min(capacity, static_cast<int>(modes.size()));
    std::copy(modes.begin(), modes.begin() + n, list);
    return static_cast<int>(modes.size()) > capacity ? Zanto::zantoBufferIsTooSmall
                                                     : Zanto::zantoSuccess;
  }
  // Ignores countResult, so the modes can still be listed while Count answers -1.
  int ModeCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(modes.size());
  }

 private:
  // Call it with mutex_ held. It cannot take the lock itself, because std::mutex is not recursive
  // and its callers already own it.
  FakeProperty* Find(Zanto::Property p) {
    auto it = properties.find(static_cast<int>(p));
    return it == properties.end() ? nullptr : &it->second;
  }
  std::mutex mutex_;
  std::vector<std::string> writes_;
  int infoQueries_ = 0;
};

}  // namespace streamtest

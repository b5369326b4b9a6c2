// The SDK object model: sub-objects found by id, references counted through 'BASS', and the
// status and interface-name tables of log lines.
#include <gtest/gtest.h>

#include <string>

#include "core/qvr_base.h"
#include "core/qvr_status.h"

namespace {

// IA and IB each derive from QVRBase without virtual inheritance, so an object with both holds two
// separate QVRBase parts. A conversion to QVRBase must name the path through IA or IB, or it is
// ambiguous.
struct IA : QVRBase {
  static constexpr int CUID = 0x11;
  static constexpr int CUID2 = 0x12;
  virtual int A() = 0;
};
struct IB : QVRBase {
  static constexpr int CUID = 0x21;
  static constexpr int CUID2 = 0x22;  // answered by the first sub-object only
  virtual int B() = 0;
};

// IA comes first in the base list, which makes it the sub-object that answers id 0 and its own
// second id.
class Counted : public QVRAddRefImpl<QVRBaseImpl2<IA, IB>> {
 public:
  explicit Counted(int& destroyed) : destroyed_(destroyed) {}
  ~Counted() override { ++destroyed_; }
  int A() override { return 1; }
  int B() override { return 2; }

 private:
  // Refers to a local of the test, which must outlive the object because the destructor writes to
  // it.
  int& destroyed_;
};

TEST(ObjectModel, IdsFindTheirSubObjects) {
  int destroyed = 0;
  auto* object = new Counted(destroyed);
  QVRBase* first = object->QueryInstance(0);
  EXPECT_EQ(first, static_cast<QVRBase*>(static_cast<IA*>(object)));
  EXPECT_EQ(object->QueryInstance(IA::CUID2), first);
  auto* b = static_cast<IB*>(object->QueryInstance(IB::CUID));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->B(), 2);
  EXPECT_EQ(object->QueryInstance(IB::CUID2), nullptr);
  EXPECT_EQ(object->QueryInstance(0x7777), nullptr);
  // Since a lookup adds no reference, a queried pointer must not be released on top of the
  // original one.
  EXPECT_EQ(object->RefCount(), 1);  // lookups add nothing
  object->Release();
  EXPECT_EQ(destroyed, 1);
}

// The pointer released here is the IB part, at a different address from the object itself. Release
// must still reach the shared count, take it from 1 to 0 and destroy the whole object.
TEST(ObjectModel, ReleaseThroughAQueriedInterfaceDropsTheOnlyReference) {
  int destroyed = 0;
  auto* object = new Counted(destroyed);
  object->QueryInstance(IB::CUID)->Release();
  EXPECT_EQ(destroyed, 1);
}

// The count is shared by all interfaces: AddRef reached through IA makes it 2, Release through IB
// makes it 1, and Release through id 0 destroys the object.
TEST(ObjectModel, AddRefThroughBassNeedsTwoReleases) {
  int destroyed = 0;
  auto* object = new Counted(destroyed);
  QVRAddRef* counted = QueryAddRef(object->QueryInstance(IA::CUID));
  ASSERT_NE(counted, nullptr);
  EXPECT_EQ(counted->AddRef(), 2);
  object->QueryInstance(IB::CUID)->Release();
  EXPECT_EQ(destroyed, 0);
  object->QueryInstance(0)->Release();
  EXPECT_EQ(destroyed, 1);
}

// Without QVRAddRefImpl there is no count to find, so QueryAddRef returns null and callers must
// check for it before calling AddRef.
TEST(ObjectModel, UncountedObjectsDoNotAnswerBass) {
  struct Plain : QVRBaseImpl<IA> {
    int A() override { return 1; }
  };
  auto* plain = new Plain;
  EXPECT_EQ(QueryAddRef(plain), nullptr);
  plain->Release();
}

struct TextCase {
  int value;
  const char* text;
};

class StatusText : public testing::TestWithParam<TextCase> {};
TEST_P(StatusText, Reads) { EXPECT_STREQ(QVRStatusText(GetParam().value), GetParam().text); }
// The last two rows, 105 and -4, lie close to listed codes but have no entry, so the lookup must
// match exactly and fall back to the generic text.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusText,
    testing::Values(TextCase{0, "QVR_STATUS_NO_ERROR"},
                    TextCase{103, "QVR_STATUS_DATA_NOT_CHANGED (Warning - Data not changed)"},
                    TextCase{-3, "QVR_STATUS_ITEM_UNAVAILABLE (Item not found/not available)"},
                    TextCase{-601, "QVR_STATUS_STREAM_CONFIG_CHANGED"},
                    TextCase{105, "Unknown qvrStatus code"},
                    TextCase{-4, "Unknown qvrStatus code"}));

class InterfaceName : public testing::TestWithParam<TextCase> {};
TEST_P(InterfaceName, Reads) { EXPECT_STREQ(QVRInterfaceName(GetParam().value), GetParam().text); }
// Ids with the top bit set, such as 0x83F72A50, do not fit a signed int, and brace initialization
// would reject them without the cast. An unlisted id still yields a printable name, not null.
INSTANTIATE_TEST_SUITE_P(Table, InterfaceName,
                         testing::Values(TextCase{0, "QVRBase"}, TextCase{0x20534553, "QVRSession"},
                                         TextCase{static_cast<int>(0x83F72A50), "QVRCapture"},
                                         TextCase{0x32484353, "QVRSchedulerService"},
                                         TextCase{static_cast<int>(0x85F36A2D), "CUID_Unknown"}));

}  // namespace

// The metadata store: ids, buffers, kept and serialized objects, and what it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/qvr_status.h"
#include "core/metadata/metadata_store.h"

namespace {

// A serializable object that reports `sizes[i]` as its data size on its i-th QueryProfile.
class Serializable : public QVRBaseImpl<QVRSerializableService> {
 public:
  // QueryProfile clamps its call index to 1, so the list needs two entries, and a third or later
  // call reports the second size again.
  std::vector<int32_t> sizes{4, 4};
  int calls = 0;
  qvrStatus failOn = -1;  // the call (0 or 1) that fails, -1 for none
  qvrStatus QueryProfile(ProfileInfo* profile, unsigned char* data) override {
    const int call = calls++;
    // The call is counted before it fails, so a failOn of 1 lets the first query succeed and
    // breaks the second.
    if (call == failOn) return QVR_STATUS_DEVICE_FAILED;
    profile->dataSize = sizes[static_cast<size_t>(std::min(call, 1))];
    // Writes what the buffer was sized for; only the size it reports changes.
    if (data && sizes[0] > 0) std::memset(data, 0xAB, static_cast<size_t>(sizes[0]));
    return 0;
  }
  qvrStatus SetProfile(ProfileInfo*, unsigned char*) override { return 0; }
};

// Reference-counted counterpart of Serializable with two bytes of data, which makes its stored
// record 640 + 2 = 642 bytes. The tests use it to watch which references the store takes and
// drops.
class Counted : public QVRAddRefImpl<QVRBaseImpl<QVRSerializableService>> {
 public:
  qvrStatus QueryProfile(ProfileInfo* profile, unsigned char* data) override {
    profile->dataSize = 2;
    // A query without a buffer still reports the size, so the caller can allocate two bytes and
    // ask again.
    if (data) data[0] = data[1] = 7;
    return 0;
  }
  qvrStatus SetProfile(ProfileInfo*, unsigned char*) override { return 0; }
};

class MetadataStore : public testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test starts with an empty store and
  // may reuse any id.
  QVRMetadataImpl store;
  unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
};

// Reserving makes an entry that is listed but has size 0. Because it has no bytes yet, the first
// AttachBuffer on it succeeds, unlike one on an id that is already filled.
TEST_F(MetadataStore, ReservedIdsStartAt0x81001AndHoldNothing) {
  EXPECT_EQ(store.ReserveId(), 0x81001);
  EXPECT_EQ(store.ReserveId(), 0x81002);
  EXPECT_EQ(store.QueryBufferSize(0x81001), 0);
  EXPECT_EQ(store.QueryIdAt(0), 0x81001);
  EXPECT_EQ(store.AttachBuffer(0x81001, bytes, 4), QVR_STATUS_NO_ERROR);
  EXPECT_EQ(store.QueryBufferSize(0x81001), 4);
}

// Even a smaller buffer is refused while the id holds bytes, and the first four stay as they were.
// A caller that wants to replace them must call RemoveEntry first.
TEST_F(MetadataStore, BytesAreNeverReplacedInPlace) {
  ASSERT_EQ(store.AttachBuffer(7, bytes, 4), QVR_STATUS_NO_ERROR);
  EXPECT_EQ(store.AttachBuffer(7, bytes, 2), QVR_STATUS_HANDLE_INVALID);
  EXPECT_EQ(store.QueryBufferSize(7), 4);
  EXPECT_EQ(store.RemoveEntry(7), QVR_STATUS_NO_ERROR);
  EXPECT_EQ(store.AttachBuffer(7, bytes, 2), QVR_STATUS_NO_ERROR);
}

struct AttachCase {
  const char* name;
  bool nullBuffer;
  int size;
};
class MetadataAttach : public MetadataStore, public testing::WithParamInterface<AttachCase> {};
// Looking up index 0 afterwards shows that a refused attach does not leave an empty entry behind,
// which a check of the status alone would miss.
TEST_P(MetadataAttach, RefusesAndStoresNothing) {
  EXPECT_EQ(store.AttachBuffer(9, GetParam().nullBuffer ? nullptr : bytes, GetParam().size),
            QVR_STATUS_HANDLE_INVALID);
  EXPECT_EQ(store.QueryIdAt(0), 0);
}
INSTANTIATE_TEST_SUITE_P(Table, MetadataAttach,
                         testing::Values(AttachCase{"NullBuffer", true, 4},
                                         AttachCase{"ZeroSize", false, 0},
                                         AttachCase{"NegativeSize", false, -4},
                                         AttachCase{"MostNegativeSize", false, INT32_MIN}),
                         [](const auto& info) { return std::string(info.param.name); });

// Four of the eight bytes are stored, so a query with room for eight writes out[0] to out[3] and
// leaves the rest alone.
TEST_F(MetadataStore, QueryBufferCopiesTheStoredSizeOnly) {
  ASSERT_EQ(store.AttachBuffer(3, bytes, 4), QVR_STATUS_NO_ERROR);
  unsigned char out[8] = {};
  // The filler differs from all the source bytes (1 to 8), so a write past the stored size would
  // show at out[4].
  std::memset(out, 0xEE, sizeof(out));
  EXPECT_EQ(store.QueryBuffer(3, out, 8), QVR_STATUS_NO_ERROR);
  EXPECT_EQ(out[3], 4);
  EXPECT_EQ(out[4], 0xEE);
  // A buffer too small for the whole entry is an error, not a partial copy: 3 bytes of room for 4
  // stored.
  EXPECT_EQ(store.QueryBuffer(3, out, 3), QVR_STATUS_HANDLE_INVALID);
  EXPECT_EQ(store.QueryBuffer(3, nullptr, 8), QVR_STATUS_HANDLE_INVALID);
  // An id that holds nothing gets its own status, so callers can tell it from bad arguments.
  EXPECT_EQ(store.QueryBuffer(4, out, 8), QVR_STATUS_ITEM_UNAVAILABLE);
  unsigned char* own = nullptr;
  int size = 0;
  EXPECT_EQ(store.QueryInternalBuffer(3, &own, &size), QVR_STATUS_NO_ERROR);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(store.QueryInternalBuffer(3, &own, nullptr), QVR_STATUS_HANDLE_INVALID);
  EXPECT_EQ(store.QueryInternalBuffer(4, &own, &size), QVR_STATUS_ITEM_UNAVAILABLE);
}

// A counted object is kept by reference and turned into bytes only when something asks for them.
// Until QueryBufferSize does so, QueryIdAt does not list id 5.
TEST_F(MetadataStore, KeptObjectIsListedOnlyOnceRead) {
  auto* object = new Counted;
  ASSERT_EQ(store.AttachSerializable(5, object->QueryInstance(0)), QVR_STATUS_NO_ERROR);
  // One reference belongs to the test and one to the store.
  EXPECT_EQ(object->RefCount(), 2);
  EXPECT_EQ(store.QueryIdAt(0), 0);
  EXPECT_EQ(store.QueryBufferSize(5), 642);
  EXPECT_EQ(store.QueryIdAt(0), 5);
  // After this the store's reference must be gone, taking the count from 2 to 1, so the test's own
  // Release is the last.
  store.RemoveAll();
  EXPECT_EQ(object->RefCount(), 1);
  object->Release();
}

// The call reports an error and yet has an effect: the four bytes held under the id are dropped.
// Callers cannot take the failure to mean that nothing changed.
TEST_F(MetadataStore, NullInstanceStillEmptiesTheId) {
  ASSERT_EQ(store.AttachBuffer(6, bytes, 4), QVR_STATUS_NO_ERROR);
  EXPECT_EQ(store.AttachSerializable(6, nullptr), QVR_STATUS_HANDLE_INVALID);
  EXPECT_EQ(store.QueryBufferSize(6), 0);
}

// The two sizes are the answers to the first and second QueryProfile. The stored size includes the
// 640-byte header, so 4 bytes of data give 644 and no data still gives 640.
struct ProfileCase {
  const char* name;
  int32_t first;
  int32_t second;
  int failOn;
  qvrStatus expected;
  int storedSize;  // 0: nothing stored
};
class MetadataSerialize : public MetadataStore, public testing::WithParamInterface<ProfileCase> {};
// The object is not reference-counted, so the store has to serialize it during the attach, asking
// for its profile twice. Differing sizes, a negative size, or a size that overflows once the
// header is added (INT32_MAX - 100 + 640 is 540 too large) must leave nothing stored.
TEST_P(MetadataSerialize, StoresOnlyAConsistentProfile) {
  auto* object = new Serializable;
  object->sizes = {GetParam().first, GetParam().second};
  object->failOn = GetParam().failOn;
  EXPECT_EQ(store.AttachSerializable(8, object), GetParam().expected);
  EXPECT_EQ(store.QueryBufferSize(8), GetParam().storedSize);
  // The fixture's store outlives the object, so by now it may hold only the copied bytes and no
  // pointer to it.
  object->Release();
}
INSTANTIATE_TEST_SUITE_P(
    Table, MetadataSerialize,
    testing::Values(ProfileCase{"SameSizeTwice", 4, 4, -1, QVR_STATUS_NO_ERROR, 644},
                    ProfileCase{"NoData", 0, 0, -1, QVR_STATUS_NO_ERROR, 640},
                    ProfileCase{"SecondLarger", 4, 4000, -1, QVR_STATUS_PARAM_UNSUPPORTED, 0},
                    ProfileCase{"SecondSmaller", 8, 2, -1, QVR_STATUS_PARAM_UNSUPPORTED, 0},
                    ProfileCase{"Negative", -16, -16, -1, QVR_STATUS_PARAM_UNSUPPORTED, 0},
                    ProfileCase{"OverflowsTheRecordSize", INT32_MAX - 100, INT32_MAX - 100, -1,
                                QVR_STATUS_PARAM_UNSUPPORTED, 0},
                    ProfileCase{"FirstQueryFails", 4, 4, 0, QVR_STATUS_DEVICE_FAILED, 0},
                    ProfileCase{"SecondQueryFails", 4, 4, 1, QVR_STATUS_DEVICE_FAILED, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Headers read back from stored bytes: CreateSerializable refuses before it asks any session.
struct HeaderCase {
  // In the table, 650 bytes with a data size of 11 misses by one, since 640 + 11 = 651. The
  // negative sizes would pass a plain upper-bound comparison, so they need a check of their own.
  const char* name;
  int bytes;
  int32_t dataSize;
};
class MetadataCreate : public MetadataStore, public testing::WithParamInterface<HeaderCase> {};
TEST_P(MetadataCreate, RefusesBadHeaders) {
  std::vector<unsigned char> record(static_cast<size_t>(GetParam().bytes), 0);
  // The data size is written at byte 608 of the 640-byte header. The 639-byte record stays all
  // zero, so its length is the only thing wrong with it.
  if (record.size() >= 640) std::memcpy(&record[608], &GetParam().dataSize, 4);
  ASSERT_EQ(store.AttachBuffer(2, record.data(), GetParam().bytes), QVR_STATUS_NO_ERROR);
  // With no session set, CreateSerializable can return this same status, and a case could then
  // pass without its header being examined.
  store.SetSession(reinterpret_cast<QVRSession*>(&store));  // never reached: checks come first
  void* out = nullptr;
  EXPECT_EQ(store.CreateSerializable(2, 0, &out), QVR_STATUS_ITEM_UNAVAILABLE);
  EXPECT_EQ(out, nullptr);
  // A refused record is left in the store, not discarded.
  EXPECT_EQ(store.QueryBufferSize(2), GetParam().bytes);
}
INSTANTIATE_TEST_SUITE_P(Table, MetadataCreate,
                         testing::Values(HeaderCase{"ShorterThanTheHeader", 639, 0},
                                         HeaderCase{"DataBeyondTheBuffer", 650, 11},
                                         HeaderCase{"NegativeDataSize", 700, -1},
                                         HeaderCase{"MostNegativeDataSize", 700, INT32_MIN}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MetadataStore, CreateSerializableNeedsASession) {
  void* out = nullptr;
  EXPECT_EQ(store.CreateSerializable(2, 0, &out), QVR_STATUS_ITEM_UNAVAILABLE);
}

// Counts run from 1 at creation to 2 when the store keeps the object and 3 when CreateSerializable
// hands it out. The caller therefore owns what it receives and must release it.
TEST_F(MetadataStore, CreateSerializableHandsOutTheKeptObject) {
  auto* object = new Counted;
  ASSERT_EQ(store.AttachSerializable(5, object), QVR_STATUS_NO_ERROR);
  store.SetSession(reinterpret_cast<QVRSession*>(&store));  // not asked: the object answers
  void* out = nullptr;
  EXPECT_EQ(store.CreateSerializable(5, QVRSerializableService::CUID, &out), QVR_STATUS_NO_ERROR);
  // The result travels as a void pointer, so it has to be the address of the
  // QVRSerializableService sub-object for a caller's cast back to be valid.
  EXPECT_EQ(out, static_cast<void*>(static_cast<QVRSerializableService*>(object)));
  EXPECT_EQ(object->RefCount(), 3);
  // The three references go one by one: the one handed out, the store's own, then the one from
  // creation.
  object->Release();
  store.RemoveAll();
  object->Release();
}

}  // namespace

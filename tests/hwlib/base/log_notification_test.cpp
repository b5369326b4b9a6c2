// The log-event appender on its own: the record filled from an event (every field, the levels,
// the truncation of texts and of the message), delivery to every registration with its own
// context, registrations removed during a delivery, and attaching and finding it on a logger.
#include "hwlib/base/log_notification_appender.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hwlib/base/log_service.h"

using namespace Zanto;

namespace {

// Checks how a log4cxx event becomes a TZANTOLogEventDetails record and reaches the registered
// callbacks. The Notification fixture puts an appender on the ZANTO_DLL logger and makes a
// registration list its owner; a test adds Record with a Seen as context, logs a line and looks at
// what the Seen collected. TextCut calls the truncating copy directly. The last tests leave the
// fixture aside and go through LogService and the class registry of log4cxx.
struct Seen {
  std::vector<TZANTOLogEventDetails> events;
  std::vector<void*> contexts;
};

// The context is the Seen passed to Add, which lets one callback serve several registrations. The
// record is copied by value, so the later checks do not depend on the pointer outliving the call.
void Record(TZANTOLogEventDetails* details, void* context) {
  auto* seen = static_cast<Seen*>(context);
  seen->events.push_back(*details);
  seen->contexts.push_back(context);
}

class Notification : public testing::Test {
 protected:
  void SetUp() override {
    LogService::Instance();  // its start-up lines come before the appender
    logger = log4cxx::Logger::getLogger("ZANTO_DLL");
    appender = std::make_shared<log4cxx::RaiseLogNotificationAppender>();
    appender->SetOwner(&registrations);
    logger->addAppender(appender);
  }
  // The logger outlives the fixture, and the appender holds the address of the registrations
  // member. It has to be detached before that member is destroyed.
  void TearDown() override { logger->removeAppender(appender); }

  log4cxx::LoggerPtr logger;
  log4cxx::RaiseLogNotificationAppenderPtr appender;
  LogEventRegistrations registrations;
  Seen seen;
};

TEST_F(Notification, TheRecordCarriesEveryFieldOfTheEvent) {
  ASSERT_EQ(registrations.Add(&Record, &seen), zantoSuccess);
  // This is the line number of the log statement directly below, so nothing may be put between the
  // two.
  const int line = __LINE__ + 1;
  ZLOG_WARN("a warning " << 42);
  ASSERT_EQ(seen.events.size(), 1u);
  const TZANTOLogEventDetails& d = seen.events[0];
  EXPECT_STREQ(d.message, "a warning 42");
  EXPECT_EQ(d.level, LogLevel_Warning);
  EXPECT_STREQ(d.loggerName, "ZANTO_DLL");
  EXPECT_STREQ(d.eventClass, "LoggingEvent");
  EXPECT_STREQ(d.fileName, "log_notification_test.cpp");
  EXPECT_EQ(d.lineNumber, line);
  EXPECT_NE(std::string(d.methodName).find("TestBody"), std::string::npos);
  // The time stamp counts microseconds since 1970. The bound is 1,600,000,000 seconds times
  // 1,000,000, a moment in September 2020, so a value given in seconds or milliseconds would fail
  // here.
  EXPECT_GT(d.timeStamp, int64_t{1600000000} * 1000000);
  EXPECT_GT(std::string(d.threadName).size(), 0u);
}

// The five levels from debug to fatal have a counterpart in the library scale; trace has none and
// is reported as LogLevel_Off.
TEST_F(Notification, LevelsMapToTheLibraryScale) {
  ASSERT_EQ(registrations.Add(&Record, &seen), zantoSuccess);
  const std::vector<std::pair<log4cxx::LevelPtr, int32_t>> levels = {
      {log4cxx::Level::getDebug(), LogLevel_Debug},  {log4cxx::Level::getInfo(), LogLevel_Info},
      {log4cxx::Level::getWarn(), LogLevel_Warning}, {log4cxx::Level::getError(), LogLevel_Error},
      {log4cxx::Level::getFatal(), LogLevel_Fatal},  {log4cxx::Level::getTrace(), LogLevel_Off}};
  for (const auto& [level, expected] : levels) {
    // forcedLog skips the level check of the logger, so debug and trace events arrive whatever
    // level is in force.
    logger->forcedLog(level, "line", ZANTO_LOG_LOCATION);
    ASSERT_FALSE(seen.events.empty());
    EXPECT_EQ(seen.events.back().level, expected) << level->toString();
  }
}

// One call of CopyLogEventText: a source text of length bytes is copied into a buffer of field
// bytes, which must also hold the terminator.
struct CutCase {
  const char* name;
  size_t length;
  size_t field;
  size_t kept;  // bytes before the terminator
  bool ellipsis;
};

class TextCut : public testing::TestWithParam<CutCase> {};

TEST_P(TextCut, LongTextsEndInThreeDots) {
  const CutCase& c = GetParam();
  std::string text(c.length, 'x');
  // The buffer starts full of question marks, so the terminator that ends the string read back
  // below must come from the copy itself.
  std::vector<char> field(c.field, '?');
  CopyLogEventText(text.data(), text.size(), field.data(), field.size());
  const std::string stored(field.data());
  EXPECT_EQ(stored.size(), c.kept);
  if (c.ellipsis) {
    EXPECT_EQ(stored.substr(stored.size() - 3), "...");
    // Three dots and the terminator take the last four bytes. For 256 bytes of text in a 256-byte
    // field, 252 are kept: 252 + 3 + 1 = 256.
    EXPECT_EQ(stored.substr(0, c.field - 4), text.substr(0, c.field - 4));
  } else {
    EXPECT_EQ(stored, text);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TextCut,
                         testing::Values(CutCase{"Name255Whole", 255, 256, 255, false},
                                         CutCase{"Name256Cut", 256, 256, 255, true},
                                         CutCase{"Message1023Whole", 1023, 1024, 1023, false},
                                         CutCase{"Message1024Cut", 1024, 1024, 1023, true},
                                         CutCase{"Message5000Cut", 5000, 1024, 1023, true},
                                         CutCase{"Empty", 0, 256, 0, false}),
                         [](const testing::TestParamInfo<CutCase>& info) {
                           return std::string(info.param.name);
                         });

// Checks the same cut through the whole path from log statement to callback. 1023 bytes and a
// terminator fill the message field exactly; one byte more leaves 1020 bytes of text, three dots
// and the terminator.
TEST_F(Notification, AMessageOf1024BytesArrivesAsItsFirst1020AndThreeDots) {
  ASSERT_EQ(registrations.Add(&Record, &seen), zantoSuccess);
  const std::string exact(1023, 'a'), over(1024, 'b');
  ZLOG_INFO(exact);
  ZLOG_INFO(over);
  ASSERT_EQ(seen.events.size(), 2u);
  EXPECT_EQ(std::string(seen.events[0].message), exact);
  EXPECT_EQ(std::string(seen.events[1].message), std::string(1020, 'b') + "...");
}

// A registration is identified by callback and context together. The same callback with another
// context is a second registration, while repeating a pair is refused, and removing one pair
// leaves the other in service.
TEST_F(Notification, EachRegistrationGetsItsOwnContextInOrder) {
  Seen other;
  ASSERT_EQ(registrations.Add(&Record, &seen), zantoSuccess);
  ASSERT_EQ(registrations.Add(&Record, &other), zantoSuccess);
  EXPECT_EQ(registrations.Add(&Record, &seen), zantoAlreadyExist);
  ZLOG_INFO("to both");
  EXPECT_EQ(seen.events.size(), 1u);
  EXPECT_EQ(other.events.size(), 1u);
  EXPECT_EQ(seen.contexts[0], &seen);
  EXPECT_EQ(registrations.Remove(&Record, &seen), zantoSuccess);
  EXPECT_EQ(registrations.Remove(&Record, &seen), zantoObjectNotExist);
  ZLOG_INFO("to the other");
  EXPECT_EQ(seen.events.size(), 1u);
  EXPECT_EQ(other.events.size(), 2u);
}

// The appender is still attached to the logger here, so it must cope with a null owner and drop
// the event.
TEST_F(Notification, WithoutAnOwnerNothingIsDelivered) {
  ASSERT_EQ(registrations.Add(&Record, &seen), zantoSuccess);
  appender->SetOwner(nullptr);
  ZLOG_INFO("nobody");
  EXPECT_TRUE(seen.events.empty());
}

// log4cxx passes an event to the appenders of its own logger and of that logger's ancestors.
// FwLogDir is not below ZANTO_DLL, so the appender there never sees the line.
TEST_F(Notification, OtherLoggersAreNotDelivered) {
  ASSERT_EQ(registrations.Add(&Record, &seen), zantoSuccess);
  ZLOG_TO(log4cxx::Logger::getLogger("FwLogDir"), log4cxx::Level::getInfo(), "firmware line");
  EXPECT_TRUE(seen.events.empty());
}

// The service gets a logger name no other test here uses, so its appender count starts at zero.
// Enabling twice must keep the first appender, as a second one would deliver each event twice, and
// disabling twice also succeeds.
TEST(NotificationService, EnableAttachesOneAppenderAndDisableDetachesIt) {
  LogService service(u"a_logger_of_its_own");
  EXPECT_EQ(service.FindNotificationAppender(), nullptr);
  EXPECT_EQ(service.EnableLogNotification(true), zantoSuccess);
  auto first = service.FindNotificationAppender();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->getClass().getName(), "RaiseLogNotificationAppender");
  EXPECT_TRUE(IsNotificationAppender(first));
  service.EnableLogNotification(true);
  EXPECT_EQ(service.FindNotificationAppender(), first);
  EXPECT_EQ(service.GetLogger()->getAllAppenders().size(), 1u);
  EXPECT_EQ(service.EnableLogNotification(false), zantoSuccess);
  EXPECT_EQ(service.FindNotificationAppender(), nullptr);
  EXPECT_EQ(service.EnableLogNotification(false), zantoSuccess);
}

TEST(NotificationService, AConfigurationFileCanNameTheClass) {
  // The class is in log4cxx's registry under its name.
  const log4cxx::helpers::Class& found =
      log4cxx::helpers::Class::forName("RaiseLogNotificationAppender");
  EXPECT_EQ(found.getName(), "RaiseLogNotificationAppender");
  // newInstance returns a raw pointer, and the ObjectPtr takes ownership of it before the cast.
  auto made = log4cxx::cast<log4cxx::RaiseLogNotificationAppender>(
      log4cxx::helpers::ObjectPtr(found.newInstance()));
  ASSERT_NE(made, nullptr);
  // An appender made by name has no owner, so it delivers nothing until SetOwner is called.
  EXPECT_EQ(made->Owner(), nullptr);
  EXPECT_TRUE(made->requiresLayout());
}

}  // namespace

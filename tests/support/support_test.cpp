// The test support itself: child processes, their exit codes and messages, the system root.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/win32/paths.h"
#include "tests/support/test_support.h"

// Exits with the number in args[0] if the system root is args[1].
TS_CHILD_MAIN(exit_with) {
  return platform::SystemRoot() == args.at(1) ? std::stoi(args.at(0)) : 99;
}

// Answers "pong" to "ping", then waits to be killed.
TS_CHILD_MAIN(ping_then_hang) {
  if (!tstest::child::WaitFor("ping")) return 1;
  tstest::child::Signal("pong");
  tstest::child::WaitFor("never", 20000);
  return 0;
}

namespace {

TEST(ChildProcess, RunsNamedFunctionInSameSystemRoot) {
  tstest::ChildProcess child("exit_with", {"7", platform::SystemRoot()});
  EXPECT_EQ(child.Wait(), 7);
  EXPECT_FALSE(child.Running());
}

TEST(ChildProcess, UnknownFunctionExits127) {
  tstest::ChildProcess child("no_such_function");
  EXPECT_EQ(child.Wait(), 127);
}

TEST(ChildProcess, ExchangesMessagesAndCanBeKilled) {
  tstest::ChildProcess child("ping_then_hang");
  EXPECT_TRUE(child.Send("ping"));
  EXPECT_TRUE(child.WaitForMessage("pong"));
  EXPECT_FALSE(child.WaitFor(20).has_value());
  EXPECT_TRUE(child.Running());
  EXPECT_EQ(child.Kill(), 128 + 9);
  EXPECT_FALSE(child.WaitForMessage("pong", 20));  // the child is gone
}

TEST(ChildProcess, ExecRunsAnotherProgram) {
  tstest::ChildProcess child = tstest::ChildProcess::Exec("/bin/sh", {"-c", "exit 3"});
  EXPECT_EQ(child.Wait(), 3);
}

TEST(SystemRoot, IsAFreshDirectoryOfThisProcess) {
  const std::string root = platform::SystemRoot();
  EXPECT_EQ(root.rfind("/tmp/tsroot-", 0), 0u);
}

}  // namespace

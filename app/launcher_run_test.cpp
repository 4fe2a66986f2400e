// The run sequence against a recording platform: the order of the calls,
// what each is given, and what ends up on standard error and as status.
#include "launcher_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace launcher {
namespace {

// The values are only compared and passed along, so they need not name real objects.
Handle fakeHandle(std::uintptr_t value) { return reinterpret_cast<Handle>(value); }

// The five values differ, so a swapped or misplaced handle shows up in a comparison.
const Handle InputHandle = fakeHandle(0x11);
const Handle OutputHandle = fakeHandle(0x22);
const Handle ErrorHandle = fakeHandle(0x33);
const Handle ProcessHandle = fakeHandle(0x44);
const Handle ThreadHandle = fakeHandle(0x55);

// Stands in for the platform as a template argument, so it needs no base class, only members that
// runLauncher can call. An operation records its name before it decides to fail, which puts failed
// calls in the log too. The log and the captured values pile up, so a test takes a fresh object
// for each run.
class FakePlatform {
 public:
  // What the platform answers.
  std::u16string elementZero = u"C:\\App\\launcher.exe";
  // The success flags start as true, so an untouched object describes a run that works, and a test
  // switches off just the step it is about.
  bool splitSucceeds = true;
  bool finalNameSucceeds = true;
  FinalName finalNameResult{u"\\\\?\\C:\\App\\launcher.exe", VolumeForm::Dos};
  // Indexed by the value of StandardStream: 0 input, 1 output, 2 error.
  Handle standardHandles[3] = {InputHandle, OutputHandle, ErrorHandle};
  bool createSucceeds = true;
  bool exitCodeSucceeds = true;
  std::uint32_t exitCodeValue = 0;
  // One code serves whichever operation is told to fail; it is not handed out while all of them
  // succeed.
  std::uint32_t failureError = 0;

  // What the platform saw.
  std::vector<std::string> calls;
  // These are copies because the texts given to the operations belong to the run and are gone when
  // runLauncher returns.
  std::u16string finalNameAskedFor;
  std::u16string createdCommandLine;
  std::u16string createdWorkingDirectory;
  // Tells a null directory from an empty one, since both leave createdWorkingDirectory empty.
  bool workingDirectoryGiven = false;
  // After the run only the three handles in here may be read: the two text pointers refer to the
  // plan, which has been destroyed by then.
  ProcessStart createdStart{};
  std::string standardError;

  const char16_t* commandLine() {
    calls.push_back("GetCommandLineW");
    return CommandLineText;
  }
  // EXPECT_EQ on these pointers compares addresses, so the run must pass on the very pointer it
  // got from commandLine, not an equal copy.
  char16_t** splitCommandLine(const char16_t* line) {
    calls.push_back("CommandLineToArgvW");
    EXPECT_EQ(line, CommandLineText);
    if (!splitSucceeds) return nullptr;
    // Points into elementZero itself, so the text stays valid as long as this object does and
    // freeArguments has nothing to release.
    arguments[0] = elementZero.data();
    return arguments;
  }
  void freeArguments(char16_t** freed) {
    calls.push_back("LocalFree");
    EXPECT_EQ(freed, arguments);
  }
  // As the run expects, the error is set only on failure and the name only on success.
  bool finalName(const char16_t* path, FinalName& name, std::uint32_t& error) {
    calls.push_back("finalName");
    finalNameAskedFor = path;
    if (!finalNameSucceeds) {
      error = failureError;
      return false;
    }
    name = finalNameResult;
    return true;
  }
  // The index goes into the log, so the order in which the streams are fetched is checked as well.
  Handle standardHandle(StandardStream stream) {
    const int index = static_cast<int>(stream);
    calls.push_back("GetStdHandle " + std::to_string(index));
    return standardHandles[index];
  }
  bool createProcess(const ProcessStart& start, ChildProcess& child, std::uint32_t& error) {
    calls.push_back("CreateProcessW");
    // The start record and both texts are taken before the outcome is decided, so they can be
    // examined after a failed creation too.
    createdStart = start;
    createdCommandLine = start.commandLine;  // read up to its NUL
    workingDirectoryGiven = start.workingDirectory != nullptr;
    // Building a string from a null pointer is undefined, hence the guard.
    if (workingDirectoryGiven) createdWorkingDirectory = start.workingDirectory;
    if (!createSucceeds) {
      error = failureError;
      return false;
    }
    // Comes after the copy above, so createdCommandLine still holds the text as it was given.
    start.commandLine[0] = u'!';  // the buffer is the caller's to lend and writable
    child = {ProcessHandle, ThreadHandle};
    return true;
  }
  void waitForExit(Handle process) {
    calls.push_back("WaitForSingleObject");
    EXPECT_EQ(process, ProcessHandle);
  }
  bool exitCode(Handle process, std::uint32_t& code, std::uint32_t& error) {
    calls.push_back("GetExitCodeProcess");
    EXPECT_EQ(process, ProcessHandle);
    if (!exitCodeSucceeds) {
      error = failureError;
      return false;
    }
    code = exitCodeValue;
    return true;
  }
  // Gives the two handles separate names, so the log shows which was closed first; "other" would
  // reveal a handle that creation never gave out.
  void closeHandle(Handle handle) {
    calls.push_back(handle == ProcessHandle  ? "CloseHandle process"
                    : handle == ThreadHandle ? "CloseHandle thread"
                                             : "CloseHandle other");
  }
  // Appends exactly size bytes and relies on no terminator; a second line would stay visible
  // instead of replacing the first.
  void writeStandardError(const char* text, std::size_t size) {
    calls.push_back("write");
    standardError.append(text, size);
  }

 private:
  // The extra argument must not reach the interpreter: the tests that compare the whole created
  // command line would fail if it did. Element 0 comes from elementZero and is not parsed from
  // this text.
  static constexpr const char16_t* CommandLineText = u"\"C:\\App\\launcher.exe\" --ignored";
  char16_t* arguments[2] = {nullptr, nullptr};
};

using Calls = std::vector<std::string>;

// The calls of a run up to and including process creation. finalName stands before LocalFree
// because element 0 lies in the block that LocalFree releases.
const Calls LocatedCalls = {"GetCommandLineW", "CommandLineToArgvW", "finalName",      "LocalFree",
                            "GetStdHandle 0",  "GetStdHandle 1",     "GetStdHandle 2", "CreateProcessW"};

// Takes the first list by value, so the shared LocatedCalls is left as it is.
Calls followedBy(Calls calls, const Calls& more) {
  calls.insert(calls.end(), more.begin(), more.end());
  return calls;
}

// A null argument array must end the run at once: no LocalFree on it and no line written.
TEST(LauncherRun, SplitFailureEndsWithOneAndWritesNothing) {
  FakePlatform platform;
  platform.splitSucceeds = false;
  EXPECT_EQ(runLauncher(platform), 1u);
  EXPECT_EQ(platform.calls, (Calls{"GetCommandLineW", "CommandLineToArgvW"}));
  EXPECT_EQ(platform.standardError, "");
}

// The arguments are freed on this path too, before the line is written.
TEST(LauncherRun, LocateFailureWritesItsLineAndStartsNothing) {
  FakePlatform platform;
  platform.finalNameSucceeds = false;
  platform.failureError = 2;
  EXPECT_EQ(runLauncher(platform), 1u);
  EXPECT_EQ(platform.calls, (Calls{"GetCommandLineW", "CommandLineToArgvW", "finalName", "LocalFree", "write"}));
  EXPECT_EQ(platform.standardError, "Failed to locate launcher. Error: 2\r\n");
}

// The log ends with the write: a failed creation leaves no process to wait for and no handles to
// close.
TEST(LauncherRun, CreationFailureWritesTheLastErrorAndClosesNothing) {
  FakePlatform platform;
  platform.createSucceeds = false;
  platform.failureError = 193;
  EXPECT_EQ(runLauncher(platform), 1u);
  EXPECT_EQ(platform.calls, followedBy(LocatedCalls, {"write"}));
  EXPECT_EQ(platform.standardError, "Failed to create process. Error: 193\r\n");
}

// Even when the code can't be read, both handles are closed and the status is 1, not the 0 that
// exitCode left untouched.
TEST(LauncherRun, ExitCodeFailureWritesItsLineThenClosesProcessAndThread) {
  FakePlatform platform;
  platform.exitCodeSucceeds = false;
  platform.failureError = 6;
  EXPECT_EQ(runLauncher(platform), 1u);
  EXPECT_EQ(platform.calls, followedBy(LocatedCalls, {"WaitForSingleObject", "GetExitCodeProcess", "write",
                                                      "CloseHandle process", "CloseHandle thread"}));
  EXPECT_EQ(platform.standardError, "Failed to get exit code. Error: 6\r\n");
}

// 0xFFFFFFFF gives 4294967295, the longest code with ten digits; treated as signed it would come
// out as -1.
TEST(LauncherRun, ErrorCodesAreWrittenAsUnsignedDecimal) {
  FakePlatform platform;
  platform.createSucceeds = false;
  platform.failureError = 0xFFFFFFFF;
  runLauncher(platform);
  EXPECT_EQ(platform.standardError, "Failed to create process. Error: 4294967295\r\n");

  // Zero must still give one digit, which the formatter gets by storing a digit before it tests
  // for the end.
  FakePlatform zero;
  zero.finalNameSucceeds = false;
  zero.failureError = 0;
  EXPECT_EQ(runLauncher(zero), 1u);  // a failure without a code is still a failure
  EXPECT_EQ(zero.standardError, "Failed to locate launcher. Error: 0\r\n");
}

class ExitStatusPassing : public testing::TestWithParam<std::uint32_t> {};

// The empty standard error matters for status 1, which a failing launcher returns as well: here it
// comes from the interpreter, so no line goes with it.
TEST_P(ExitStatusPassing, InterpretersStatusIsReturnedBitForBitAndBothHandlesClosed) {
  FakePlatform platform;
  platform.exitCodeValue = GetParam();
  EXPECT_EQ(runLauncher(platform), GetParam());
  EXPECT_EQ(platform.calls, followedBy(LocatedCalls, {"WaitForSingleObject", "GetExitCodeProcess",
                                                      "CloseHandle process", "CloseHandle thread"}));
  EXPECT_EQ(platform.standardError, "");
}

// The last three values have the top bit set and would become negative if they were handled as
// signed numbers.
INSTANTIATE_TEST_SUITE_P(Statuses, ExitStatusPassing,
                         testing::Values(0u, 1u, 3u, 259u, 0x80000000u, 0xC000013Au, 0xFFFFFFFFu));

// Element 0 is a bare name here, so the expected paths can only come from the final name. The
// space in the folder shows why the program is quoted, and the directory carries no trailing
// separator.
TEST(LauncherRun, ProcessCreationGetsThePlanAndTheStandardHandlesInOrder) {
  FakePlatform platform;
  platform.elementZero = u"launcher";
  platform.finalNameResult = {u"\\\\?\\C:\\Program Files\\App\\launcher.exe", VolumeForm::Dos};
  runLauncher(platform);
  EXPECT_EQ(platform.finalNameAskedFor, u"launcher");
  EXPECT_EQ(platform.createdCommandLine, u"\"C:\\Program Files\\App\\python.exe\" -m Apps.Velmarode.main");
  EXPECT_EQ(platform.createdWorkingDirectory, u"C:\\Program Files\\App");
  EXPECT_EQ(platform.createdStart.standardInput, InputHandle);
  EXPECT_EQ(platform.createdStart.standardOutput, OutputHandle);
  EXPECT_EQ(platform.createdStart.standardError, ErrorHandle);
}

// The second value has all bits set, like INVALID_HANDLE_VALUE. Neither it nor null may stop the
// run or be replaced: creation still takes place and the child's status 0 comes back.
TEST(LauncherRun, MissingAndInvalidStandardHandlesArePassedOnUnchecked) {
  FakePlatform platform;
  platform.standardHandles[0] = nullptr;
  platform.standardHandles[1] = fakeHandle(~std::uintptr_t{0});
  platform.standardHandles[2] = nullptr;
  EXPECT_EQ(runLauncher(platform), 0u);
  EXPECT_EQ(platform.createdStart.standardInput, nullptr);
  EXPECT_EQ(platform.createdStart.standardOutput, fakeHandle(~std::uintptr_t{0}));
  EXPECT_EQ(platform.createdStart.standardError, nullptr);
}

// The share's name loses the eight units of "\\?\UNC\" and gets two backslashes back, giving
// "\\server\share\launcher.exe"; the device name gains the GLOBALROOT prefix. The plan then cuts
// the last component from either.
TEST(LauncherRun, NetworkAndDeviceFinalNamesPlanBesideTheFile) {
  FakePlatform unc;
  unc.finalNameResult = {u"\\\\?\\UNC\\server\\share\\launcher.exe", VolumeForm::Dos};
  runLauncher(unc);
  EXPECT_EQ(unc.createdCommandLine, u"\"\\\\server\\share\\python.exe\" -m Apps.Velmarode.main");
  EXPECT_EQ(unc.createdWorkingDirectory, u"\\\\server\\share");

  FakePlatform device;
  device.finalNameResult = {u"\\Device\\HarddiskVolume4\\launcher.exe", VolumeForm::Nt};
  runLauncher(device);
  EXPECT_EQ(device.createdWorkingDirectory, u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume4");
}

// No finalName call appears in the log, because an empty element 0 counts as located with an empty
// program path. The arguments are still freed and the run goes on to its normal end.
TEST(LauncherRun, EmptyElementZeroPlansTheBareInterpreterWithAnEmptyDirectory) {
  FakePlatform platform;
  platform.elementZero = u"";
  EXPECT_EQ(runLauncher(platform), 0u);
  EXPECT_EQ(platform.calls, (Calls{"GetCommandLineW", "CommandLineToArgvW", "LocalFree", "GetStdHandle 0",
                                   "GetStdHandle 1", "GetStdHandle 2", "CreateProcessW", "WaitForSingleObject",
                                   "GetExitCodeProcess", "CloseHandle process", "CloseHandle thread"}));
  EXPECT_EQ(platform.createdCommandLine, u"\"python.exe\" -m Apps.Velmarode.main");
  EXPECT_TRUE(platform.workingDirectoryGiven);  // an empty text, not an absent directory
  EXPECT_EQ(platform.createdWorkingDirectory, u"");
}

}  // namespace
}  // namespace launcher

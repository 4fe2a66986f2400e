/*
 * Checks planLaunch, and with it parentDirectory and appendFileName, against results written out
 * by hand. Four tables of PlanCase rows run through one parameterised test, so a further path rule
 * usually needs just a new row. Single tests cover what a table row shows badly: the exact command
 * line, units that are no valid text, and a path of the greatest length. A second, smaller table
 * drives appendFileName alone, since it must also take directories that parentDirectory does not
 * return, such as "C:/App/". The tests share no mutable state and may run in any order.
 */
#include "launch_plan.h"

#include <gtest/gtest.h>

#include <string>

namespace launcher {
namespace {

// Takes ModuleArguments from the header, so a changed constant goes unnoticed here; the tests that
// spell out the whole command line catch it.
std::u16string quotedCommandLine(std::u16string_view interpreterPath) {
  return u"\"" + std::u16string(interpreterPath) + u"\"" + std::u16string(ModuleArguments);
}

// The views point at string literals, which outlive the copies of the rows that GoogleTest keeps.
// The name becomes part of the test name, so within one table it must be unique and hold only
// letters, digits and underscores.
struct PlanCase {
  const char* name;
  std::u16string_view programPath;
  std::u16string_view directory;
  std::u16string_view interpreterPath;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PlanCase. A failure then shows the row's name instead of a dump of its members.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class PlanLaunchTable : public testing::TestWithParam<PlanCase> {};

TEST_P(PlanLaunchTable, GivesDirectoryInterpreterCommandLineAndWorkingDirectory) {
  const PlanCase& c = GetParam();
  const LaunchPlan plan = planLaunch(c.programPath);
  // The directory is checked twice, here directly and below as workingDirectory, so a failure
  // tells a wrong cut from a plan that was filled in wrongly.
  EXPECT_EQ(parentDirectory(c.programPath), c.directory);
  EXPECT_EQ(plan.interpreterPath, c.interpreterPath);
  EXPECT_EQ(plan.commandLine, quotedCommandLine(c.interpreterPath));
  EXPECT_EQ(plan.workingDirectory, c.directory);
}

// clang-format off
const PlanCase WorkedResults[] = {
    {"tools_app", u"C:\\Tools\\App\\launcher.exe", u"C:\\Tools\\App", u"C:\\Tools\\App\\python.exe"},
    {"program_files", u"C:\\Program Files\\Tool\\launcher.exe", u"C:\\Program Files\\Tool", u"C:\\Program Files\\Tool\\python.exe"},
    {"drive_root", u"D:\\launcher.exe", u"D:\\", u"D:\\python.exe"},
    {"server_share", u"\\\\fileserver\\tools\\launcher.exe", u"\\\\fileserver\\tools", u"\\\\fileserver\\tools\\python.exe"},
    {"server_share_folder", u"\\\\fileserver\\tools\\app\\launcher.exe", u"\\\\fileserver\\tools\\app", u"\\\\fileserver\\tools\\app\\python.exe"},
    {"globalroot", u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume4\\App\\launcher.exe", u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume4\\App", u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume4\\App\\python.exe"},
    {"empty", u"", u"", u"python.exe"},
};
// The lambda ends each test name with the row's name instead of an index. In drive_root, the root
// of "D:\launcher.exe" is 3 units long, so the cut stops after the backslash and the join adds no
// second one.
INSTANTIATE_TEST_SUITE_P(WorkedResults, PlanLaunchTable, testing::ValuesIn(WorkedResults),
                         [](const auto& info) { return std::string(info.param.name); });

// Separators directly after the root name belong to the root and all stay, as in "D:\\\"; a run of
// them further on is dropped whole, as after "C:\App".
const PlanCase Separators[] = {
    {"several_before_last", u"C:\\App\\\\\\launcher.exe", u"C:\\App", u"C:\\App\\python.exe"},
    {"slashes_kept_join_adds_backslash", u"C:/App/launcher.exe", u"C:/App", u"C:/App\\python.exe"},
    {"mixed_trailing_separators", u"C:\\App/\\/launcher.exe", u"C:\\App", u"C:\\App\\python.exe"},
    {"drive_root_slash", u"D:/launcher.exe", u"D:/", u"D:/python.exe"},
    {"drive_root_several", u"D:\\\\\\launcher.exe", u"D:\\\\\\", u"D:\\\\\\python.exe"},
    {"no_separator", u"launcher.exe", u"", u"python.exe"},
    {"root_directory_only", u"\\launcher.exe", u"\\", u"\\python.exe"},
    {"slash_root_only", u"/", u"/", u"/python.exe"},
    {"triple_separator_is_no_server", u"\\\\\\server\\launcher.exe", u"\\\\\\server", u"\\\\\\server\\python.exe"},
};
INSTANTIATE_TEST_SUITE_P(Separators, PlanLaunchTable, testing::ValuesIn(Separators),
                         [](const auto& info) { return std::string(info.param.name); });

// What counts as root decides how far a path is cut. "\\server\share" has a root of 9 units, so
// the share is removed as its last element. "1:" is no drive: its backslash is cut off as an
// ordinary separator, and the join puts one back.
const PlanCase Roots[] = {
    {"drive_relative", u"C:launcher.exe", u"C:", u"C:python.exe"},
    {"drive_alone", u"C:", u"C:", u"C:python.exe"},
    {"drive_with_root", u"C:\\", u"C:\\", u"C:\\python.exe"},
    {"lower_case_drive", u"d:\\launcher.exe", u"d:\\", u"d:\\python.exe"},
    {"digit_is_no_drive", u"1:\\launcher.exe", u"1:", u"1:\\python.exe"},
    {"bare_server", u"\\\\server", u"\\\\server", u"\\\\server\\python.exe"},
    {"server_with_separator", u"\\\\server\\", u"\\\\server\\", u"\\\\server\\python.exe"},
    {"server_and_share_only", u"\\\\server\\share", u"\\\\server\\", u"\\\\server\\python.exe"},
    {"slash_server", u"//server/share/launcher.exe", u"//server/share", u"//server/share\\python.exe"},
    {"win32_file_namespace", u"\\\\?\\C:\\App\\launcher.exe", u"\\\\?\\C:\\App", u"\\\\?\\C:\\App\\python.exe"},
    {"win32_file_namespace_drive_root", u"\\\\?\\C:\\launcher.exe", u"\\\\?\\C:", u"\\\\?\\C:\\python.exe"},
    {"win32_file_namespace_alone", u"\\\\?\\", u"\\\\?\\", u"\\\\?\\python.exe"},
    {"win32_device_namespace", u"\\\\.\\pipe\\launcher", u"\\\\.\\pipe", u"\\\\.\\pipe\\python.exe"},
    {"win32_device_namespace_alone", u"\\\\.\\", u"\\\\.\\", u"\\\\.\\python.exe"},
    {"nt_object_prefix", u"\\??\\C:\\launcher.exe", u"\\??\\C:", u"\\??\\C:\\python.exe"},
    {"unc_namespace", u"\\\\?\\UNC\\server\\share\\launcher.exe", u"\\\\?\\UNC\\server\\share", u"\\\\?\\UNC\\server\\share\\python.exe"},
    {"question_prefix_then_two_separators", u"\\\\?\\\\x\\launcher.exe", u"\\\\?\\\\x", u"\\\\?\\\\x\\python.exe"},
};
INSTANTIATE_TEST_SUITE_P(Roots, PlanLaunchTable, testing::ValuesIn(Roots),
                         [](const auto& info) { return std::string(info.param.name); });

// Comparison is by whole 16-bit units, and neither half of a surrogate pair equals a separator, so
// characters beyond the BMP are never split.
const PlanCase Units[] = {
    {"letter_case_kept", u"c:\\MiXeD\\Launcher.EXE", u"c:\\MiXeD", u"c:\\MiXeD\\python.exe"},
    {"spaces_kept_whole", u"C:\\My Apps\\Tool Box\\launcher.exe", u"C:\\My Apps\\Tool Box", u"C:\\My Apps\\Tool Box\\python.exe"},
    {"beyond_ascii", u"C:\\Ünïcödé\\日本語\\launcher.exe", u"C:\\Ünïcödé\\日本語", u"C:\\Ünïcödé\\日本語\\python.exe"},
    {"beyond_bmp", u"C:\\\U0001F40D\\\U00010348\\launcher.exe", u"C:\\\U0001F40D\\\U00010348", u"C:\\\U0001F40D\\\U00010348\\python.exe"},
    {"no_trimming", u" C:\\App \\launcher.exe ", u" C:\\App ", u" C:\\App \\python.exe"},
};
INSTANTIATE_TEST_SUITE_P(Units, PlanLaunchTable, testing::ValuesIn(Units),
                         [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(PlanLaunch, CommandLineIsExactlyTheQuotedPathAndModuleArguments) {
  const LaunchPlan plan = planLaunch(u"C:\\Tools\\App\\launcher.exe");
  EXPECT_EQ(plan.commandLine, u"\"C:\\Tools\\App\\python.exe\" -m Apps.Velmarode.main");
  // 23 units of interpreter path, 2 quotes and 23 units of arguments.
  EXPECT_EQ(plan.commandLine.size(), 48u);
}

TEST(PlanLaunch, EmptyPathGivesBareInterpreterAndEmptyWorkingDirectory) {
  const LaunchPlan plan = planLaunch(u"");
  // A separator before the name would make it "\python.exe", a path from the root of the current
  // drive.
  EXPECT_EQ(plan.interpreterPath, u"python.exe");
  EXPECT_EQ(plan.commandLine, u"\"python.exe\" -m Apps.Velmarode.main");
  EXPECT_TRUE(plan.workingDirectory.empty());
}

TEST(PlanLaunch, UnpairedSurrogatesAndNulUnitsAreCopiedUnitByUnit) {
  const char16_t raw[] = {u'C', u':', u'\\', 0xD800, u'a', 0xDFFF, 0, u'\\', u'x', u'.', u'e', u'x', u'e'};
  // The length is passed because the array has no terminator and holds a NUL at index 6, where a
  // view made from the bare pointer would end.
  const std::u16string_view programPath(raw, sizeof raw / sizeof raw[0]);
  const LaunchPlan plan = planLaunch(programPath);
  // The last separator is at index 7, so the directory is the 7 units before it, the NUL included.
  EXPECT_EQ(plan.workingDirectory, programPath.substr(0, 7));
  EXPECT_EQ(plan.interpreterPath, std::u16string(programPath.substr(0, 7)) + u"\\python.exe");
}

TEST(PlanLaunch, LongestWindowsPathIsKeptWhole) {
  // 32,767 units in all: the most an extended-length path can have.
  std::u16string directory = u"C:";
  while (directory.size() < 32767 - 13) directory += u"\\abcdefghijk";
  // The loop stops at 2 + 2,730 × 12 = 32,762 units; the cut to 32,754 leaves room for the 13
  // units of "\launcher.exe".
  directory.resize(32767 - 13);
  // A trailing backslash would be stripped by parentDirectory, and the comparison below would
  // fail. At the present lengths the text ends in "\abc"; the line matters once they change.
  if (directory.back() == u'\\') directory.back() = u'z';
  const std::u16string programPath = directory + u"\\launcher.exe";
  ASSERT_EQ(programPath.size(), 32767u);

  const LaunchPlan plan = planLaunch(programPath);
  EXPECT_EQ(plan.workingDirectory, directory);
  EXPECT_EQ(plan.interpreterPath, directory + u"\\python.exe");
  // This comes to 32,790 units, more than the path itself, and must not be cut either.
  EXPECT_EQ(plan.commandLine, quotedCommandLine(directory + u"\\python.exe"));
}

struct JoinCase {
  const char* name;
  std::u16string_view directory;
  std::u16string_view joined;
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class AppendFileNameTable : public testing::TestWithParam<JoinCase> {};

TEST_P(AppendFileNameTable, AddsABackslashOnlyWhereNeeded) {
  // "C:" gets no backslash, as that would turn a drive-relative path into one from the drive's
  // root; "C:x" is three units long, so it counts as a plain folder.
  EXPECT_EQ(appendFileName(GetParam().directory, InterpreterFileName), GetParam().joined);
}

// clang-format off
const JoinCase Joins[] = {
    {"empty", u"", u"python.exe"},
    {"drive_designator", u"C:", u"C:python.exe"},
    {"drive_root", u"C:\\", u"C:\\python.exe"},
    {"trailing_slash", u"C:/App/", u"C:/App/python.exe"},
    {"trailing_backslash", u"C:\\App\\", u"C:\\App\\python.exe"},
    {"plain_folder", u"App", u"App\\python.exe"},
    {"colon_after_digit", u"1:", u"1:\\python.exe"},
    {"three_units_with_colon", u"C:x", u"C:x\\python.exe"},
};
INSTANTIATE_TEST_SUITE_P(Joins, AppendFileNameTable, testing::ValuesIn(Joins),
                         [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace launcher

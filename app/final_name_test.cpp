/*
 * Runs a table of final names through programPathFromFinalName and feeds the result on to
 * planLaunch, so a row checks both the program path and the python.exe path planned beside it. The
 * rows cover the names that lose or gain a prefix as well as near misses that must come through
 * unchanged, such as a lower-case unc or a digit before the colon. The rows share no state and can
 * run in any order.
 */
#include "final_name.h"

#include <gtest/gtest.h>

#include <string>

#include "launch_plan.h"

namespace launcher {
namespace {

// The views point at string literals, which live as long as the program, so copies of a row stay
// valid. The name becomes the test's suffix and must be unique and made of letters, digits and
// underscores.
struct FinalNameCase {
  const char* name;
  std::u16string_view finalName;
  VolumeForm form;
  std::u16string_view programPath;
  std::u16string_view interpreterPath;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FinalNameCase; without it a failing row would be shown as raw bytes.
void PrintTo(const FinalNameCase& c, std::ostream* os) { *os << c.name; }

class FinalNameTable : public testing::TestWithParam<FinalNameCase> {};

// For drive_root, "\\?\D:\launcher.exe" loses its first four units and gives "D:\launcher.exe",
// whose last component is then replaced to give "D:\python.exe".
TEST_P(FinalNameTable, GivesProgramPathAndInterpreterBesideIt) {
  const FinalNameCase& c = GetParam();
  EXPECT_EQ(programPathFromFinalName(c.finalName, c.form), c.programPath);
  // Plans from the converted path, not from the row's expected one, so the two functions are
  // checked as a chain.
  EXPECT_EQ(planLaunch(programPathFromFinalName(c.finalName, c.form)).interpreterPath, c.interpreterPath);
}

// clang-format off
const FinalNameCase Cases[] = {
    {"drive_letter", u"\\\\?\\C:\\Tools\\App\\launcher.exe", VolumeForm::Dos, u"C:\\Tools\\App\\launcher.exe", u"C:\\Tools\\App\\python.exe"},
    {"drive_root", u"\\\\?\\D:\\launcher.exe", VolumeForm::Dos, u"D:\\launcher.exe", u"D:\\python.exe"},
    {"unc_share", u"\\\\?\\UNC\\fileserver\\tools\\launcher.exe", VolumeForm::Dos, u"\\\\fileserver\\tools\\launcher.exe", u"\\\\fileserver\\tools\\python.exe"},
    {"unc_deeper", u"\\\\?\\UNC\\fileserver\\tools\\app\\launcher.exe", VolumeForm::Dos, u"\\\\fileserver\\tools\\app\\launcher.exe", u"\\\\fileserver\\tools\\app\\python.exe"},
    {"nt_device", u"\\Device\\HarddiskVolume4\\App\\launcher.exe", VolumeForm::Nt, u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume4\\App\\launcher.exe", u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume4\\App\\python.exe"},
    {"nt_form_is_never_shortened", u"\\\\?\\C:\\x.exe", VolumeForm::Nt, u"\\\\?\\GLOBALROOT\\\\?\\C:\\x.exe", u"\\\\?\\GLOBALROOT\\\\?\\C:\\python.exe"},
    {"volume_guid_kept", u"\\\\?\\Volume{0b1c}\\App\\launcher.exe", VolumeForm::Dos, u"\\\\?\\Volume{0b1c}\\App\\launcher.exe", u"\\\\?\\Volume{0b1c}\\App\\python.exe"},
    {"two_letter_name_is_no_drive", u"\\\\?\\CD:\\launcher.exe", VolumeForm::Dos, u"\\\\?\\CD:\\launcher.exe", u"\\\\?\\CD:\\python.exe"},
    {"digit_is_no_drive", u"\\\\?\\1:\\launcher.exe", VolumeForm::Dos, u"\\\\?\\1:\\launcher.exe", u"\\\\?\\1:\\python.exe"},
    {"unc_letters_exact", u"\\\\?\\unc\\server\\share\\launcher.exe", VolumeForm::Dos, u"\\\\?\\unc\\server\\share\\launcher.exe", u"\\\\?\\unc\\server\\share\\python.exe"},
    {"unc_without_separator_kept", u"\\\\?\\UNCserver\\launcher.exe", VolumeForm::Dos, u"\\\\?\\UNCserver\\launcher.exe", u"\\\\?\\UNCserver\\python.exe"},
    {"no_prefix_kept", u"C:\\App\\launcher.exe", VolumeForm::Dos, u"C:\\App\\launcher.exe", u"C:\\App\\python.exe"},
    {"beyond_bmp_kept", u"\\\\?\\C:\\\U0001F40D \u00e9\\launcher.exe", VolumeForm::Dos, u"C:\\\U0001F40D \u00e9\\launcher.exe", u"C:\\\U0001F40D \u00e9\\python.exe"},
    {"empty", u"", VolumeForm::Dos, u"", u"python.exe"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Forms, FinalNameTable, testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace launcher

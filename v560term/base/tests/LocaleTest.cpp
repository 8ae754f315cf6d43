// Under a German locale numbers are still written and read with a point.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "editform.h"
#include "testutil.h"
#include "v560term/base/IniFile.h"
#include "wlib/testing.h"

TEST(GermanLocale, NumbersKeepThePoint)
{
    setenv("LOCPATH", V560_LOCALE_DIR, 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    if (!std::setlocale(LC_ALL, "")) GTEST_SKIP() << "the German locale could not be made";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.2f", 1.5);
    ASSERT_STREQ(probe, "1,50");   // the locale is really in force before the GUI starts
    wlib::testing::App();          // the application sets numbers back to the C locale
    std::snprintf(probe, sizeof probe, "%.2f", 1.5);
    EXPECT_STREQ(probe, "1.50");
    EXPECT_DOUBLE_EQ(std::strtod("1.5", nullptr), 1.5);

    EditForm f;
    ASSERT_TRUE(f.Create());
    f.textb_Float->SetData(12.5, -1e30, 1e30, -1, 4);
    EXPECT_EQ(f.textb_Float->GetText(), "1.250E+01");
    f.textb_Float->SetText("2.75");
    double v = 0;
    EXPECT_TRUE(f.textb_Float->GetData(v));
    EXPECT_DOUBLE_EQ(v, 2.75);

    TempDir dir;
    IniFile ini(dir / "de.ini");
    ASSERT_TRUE(ini.Read());
    ini.SetDouble("G", "gain", 0.125);
    EXPECT_EQ(ini.GetIniValue("G", "gain"), "1.25000000E-01");
    EXPECT_DOUBLE_EQ(ini.GetDouble("G", "gain", 0), 0.125);
}

// The system error notice offscreen: one box at a time, ownerless and
// modeless, raised again once the user has closed it.
#include <gtest/gtest.h>

#include "v560term/sysdlg/syserrmsg.h"
#include "wlib/WMessageBox.h"
#include "wlib/testing.h"

using namespace wlib::testing;

TEST(SysErrNotice, OneBoxUntilTheUserClosesIt)
{
    App();
    const int before = SysErrMsgShows();
    EXPECT_FALSE(SysErrMsgActive());
    ShowSysErrMsg();
    Pump(20);
    ASSERT_TRUE(SysErrMsgActive());
    // A second error while it is open is covered by the same box.
    ShowSysErrMsg();
    Pump(20);
    EXPECT_EQ(SysErrMsgShows() - before, 1);
    auto boxes = ReadModelessBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, "V560 System Error");
    EXPECT_EQ(boxes[0].Text, "The V560 controller reports a serious SYSTEM ERROR!\n\n"
                             "Please refer to the \"SystemMsg\" window for details.\n");
    EXPECT_EQ(boxes[0].Icon, unsigned(WMB_ICONERROR));
    EXPECT_EQ(boxes[0].Buttons, WVector<WString>{"OK"});
    // Nothing is held off: no modal window is open.
    EXPECT_FALSE(ReadActiveModal().Open);

    ASSERT_TRUE(ClickInModelessBox("V560 System Error", "OK"));
    Pump(20);
    EXPECT_FALSE(SysErrMsgActive());
    EXPECT_TRUE(ReadModelessBoxes().empty());
    ShowSysErrMsg();
    Pump(20);
    EXPECT_TRUE(SysErrMsgActive());
    EXPECT_EQ(SysErrMsgShows() - before, 2);
    CloseSysErrMsg();
    Pump(20);
    EXPECT_FALSE(SysErrMsgActive());
    EXPECT_TRUE(ReadModelessBoxes().empty());
}

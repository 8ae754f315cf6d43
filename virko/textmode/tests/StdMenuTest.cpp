// Choice boxes and yes/no questions.
#include <gtest/gtest.h>

#include "virko/textmode/stdmenu.h"
#include "virko/textmode/tests/fixture.h"
#include "virko/textmode/valueitem.h"

using namespace tmode;
using namespace tmode::test;

namespace {

class StdMenuTest : public FrameworkTest {};

TEST_F(StdMenuTest, YesNoAndChoices)
{
    struct {
        const char* What;
        std::initializer_list<uint16_t> Keys;
        int16_t Result;
    } yesno[] = {
        {"first answer", {kbEnter}, 2},
        {"second answer", {vkDown, kbEnter}, 1},
        {"aborted", {vkEsc}, 0},
        {"Up skips the header and the separator", {vkUp, kbEnter}, 1},
        {"the header's hot letter does nothing", {'q', kbEnter}, 2},
    };
    for (const auto& c : yesno) {
        Script(c.Keys);
        EXPECT_EQ(AskYesNo("Question?"), c.Result) << c.What;
        EXPECT_EQ(Background->TopWindow(), nullptr) << c.What;
    }
    Script({vkDown, kbEnter});
    EXPECT_EQ(AskChoice102(), 2);
    Script({kbEnter});
    EXPECT_EQ(AskYesNo101(), 2);
}

TEST_F(StdMenuTest, BoxWithoutHeaderAndWideHeaders)
{
    Script({kbEnter});
    EXPECT_EQ(ChoiceBox("", "one\ntwo\nthree"), 2);   // the first line cannot be chosen
    Script({vkDown, vkDown, kbEnter});
    EXPECT_EQ(ChoiceBox("", "one\ntwo\nthree"), 2);   // wraps past the inactive first line

    // A 30-character header: the menu (30 + 2 columns inside its frame, four
    // rows) keeps itself centred on 80 x 25.
    int left = -1, top = -1;
    Keys->Before = [&] {
        if (Window* w = Background->TopWindow()) {
            left = w->OBounds.A.X;
            top = w->OBounds.A.Y;
        }
    };
    Script({vkEsc});
    EXPECT_EQ(ChoiceBox(std::string(30, 'h').c_str(), "a\nb"), 0);
    Keys->Before = nullptr;
    EXPECT_EQ(left, 23);
    EXPECT_EQ(top, 9);
}

} // namespace

// The replace question of the file browser: its texts, which are in place
// before the dialog first shows, and the value of each way to answer it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "v560term/views/DlgReplaceFile.h"
#include "wlib/testing.h"

namespace {
// Notes the three texts as the dialog is first shown.
class Watched : public DlgReplaceFile {
public:
    using DlgReplaceFile::DlgReplaceFile;
    std::string AtShow;

protected:
    void BindEvents() override
    {
        DlgReplaceFile::BindEvents();
        ShowEvent.Bind([this](WObject*, WEventData*) {
            if (AtShow.empty())
                for (const char* n : {"label_File", "label_1", "label_Src", "label_2", "label_Dst"})
                    AtShow += FindControl(n)->GetText().str() + "|";
            return false;
        }, this);
    }
};

int Answer(const std::function<void(WDialog&)>& how, std::string* shown = nullptr)
{
    wlib::testing::App();
    wlib::testing::SetFailureReporter([](const WString& m) { ADD_FAILURE() << m.str(); });
    wlib::testing::DialogScript script;
    script.OnDialog("DlgReplaceFile", how);
    Watched dlg("/dat/a.txt", 0, "05.03.2024 14:07", 1234, "06.03.2024 09:00");
    EXPECT_TRUE(dlg.Create(nullptr));
    if (shown) *shown = dlg.AtShow;
    return dlg.GetResult();
}

void Click(WDialog& d, const char* name) { dynamic_cast<WCommandButton*>(d.FindControl(name))->Click(); }
}  // namespace

TEST(DlgReplaceFile, TextsAreInPlaceWhenFirstShown)
{
    std::string shown, caption;
    Answer([&](WDialog& d) {
        caption = d.GetText().str();
        Click(d, "cb_No");
    }, &shown);
    EXPECT_EQ(caption, "Confirm to replace files");
    // A file of 0 bytes shows its size 0 and its time.
    EXPECT_EQ(shown, "File /dat/a.txt already exists|Do you want to replace the existing file,|"
                     "0 bytes, last change: 05.03.2024 14:07|with the following?|"
                     "1234 bytes, last change: 06.03.2024 09:00|");
}

TEST(DlgReplaceFile, EachAnswerHasItsValue)
{
    const struct { const char* How; std::function<void(WDialog&)> Do; int Result; } cases[] = {
        {"Yes", [](WDialog& d) { Click(d, "cb_YES"); }, 1},
        {"Yes to all", [](WDialog& d) { Click(d, "cb_YesToAll"); }, 2},
        {"No", [](WDialog& d) { Click(d, "cb_No"); }, 3},
        {"Cancel", [](WDialog& d) { Click(d, "cb_Cancel"); }, 0},
        {"Escape", [](WDialog&) { wlib::testing::KeyInActiveModal("Esc"); }, 0},
        {"close box", [](WDialog& d) { d.Close(); }, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Answer(c.Do), c.Result) << c.How;
}

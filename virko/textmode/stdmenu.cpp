/*
 * Turns the lines of a message text into numbered menu items, runs the menu and hands back the
 * number chosen. The yes/no and choice questions are thin layers over ChoiceBox that load their
 * texts by message number; AskYesNo also renumbers the answer. RunResourceMenue instead runs a
 * finished menu loaded from the resources. Either way the menu lives only for the length of the
 * call.
 */
#include "virko/textmode/stdmenu.h"

#include "virko/check.h"
#include "virko/splitmsg.h"
#include "virko/textmode/valueitem.h"

namespace tmode {

int16_t ChoiceBox(const String& Header, const String& Text)
{
    String copy(Text);
    Rect size;
    ListNode<String>* lines = SplitMessage(copy, size, 0);
    int n = YSize(size), w = XSize(size);
    // The wider of text and header decides: lines of 10 and a header of 20 give 14 against 22, so
    // 22.
    int bw = w + 4;
    if (static_cast<int>(Header.GetLength()) + 2 > bw)
        bw = static_cast<int>(Header.GetLength()) + 2;
    int bh = Header.IsEmpty() ? n + 2 : n + 4;
    Rect box(0, 0, static_cast<short>(bw), static_cast<short>(bh));
    if (Background)
        Center(box, Background->OBounds, 3);

    WindowItem* first = nullptr;
    ListNode<String>* node = lines;
    for (int i = 1; i <= n && node; i++, node = node->NextNode()) {
        auto* it = new MenueItem(*node->Item(), static_cast<int16_t>(i));
        // Inserting before the first item of the ring appends, so the items keep the order of the
        // lines.
        if (first)
            it->Node.InsertBefore(&first->Node);
        else
            first = it;
    }
    FreeMessageLines(lines);
    if (!Header.IsEmpty()) {
        auto* sep = new SeparatorItem(10001, first);
        auto* head = new MenueItem(Header, 10000, sep);
        first = head;
    }
    auto* m = new Menue(box.A, "", first);
    m->SetOption(static_cast<uint16_t>(m->Options | 3));
    m->Flags |= wfMovable;
    if (first)
        m->DeactivateItem(first->ID);
    // Asked once, so that the pop below matches the push whatever happens during Choose.
    bool status = App && App->StatLine;
    if (status)
        PushStatusLine(::LoadMsg(2));
    int16_t r = m->Choose();
    if (status)
        PopStatusLine();
    delete m;
    return r;
}

int16_t AskYesNo(const String& Question)
{
    int16_t r = ChoiceBox(Question, ::LoadMsg(104));
    switch (r) {
    case 0: return 0;
    case 1: return 2;
    case 2: return 1;
    default:
        INTERNAL_ERROR("AskYesNo: Unexpected result code");
        return 0;
    }
}

int16_t AskChoice(const String& Header)
{
    return ChoiceBox(Header, ::LoadMsg(105));
}

int16_t AskYesNo101()
{
    return AskYesNo(::LoadMsg(101));
}

int16_t AskYesNo103()
{
    return AskYesNo(::LoadMsg(103));
}

int16_t AskChoice102()
{
    return AskChoice(::LoadMsg(102));
}

int16_t AskChoice100()
{
    return AskChoice(::LoadMsg(100));
}

int16_t RunResourceMenue(const String& Name)
{
    Streamable* o = ::LoadResource(Name, 1);
    auto* m = dynamic_cast<GenericMenue*>(o);
    if (!m) {
        // An object of another class is given back and counts like an aborted menu.
        delete o;
        return 0;
    }
    int16_t r = m->Choose();
    delete m;
    return r;
}

} // namespace tmode

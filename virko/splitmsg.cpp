// Message splitting and system error texts.
#include "virko/splitmsg.h"

#include <cstring>

#include "virko/check.h"

namespace {

// The framework's highlight marks and the centring mark do not show.
const char HiddenMarks[] = {'@', '~', '\1', '\0'};

}  // namespace

// Works in two passes, because the common width is known only once every line has been cut and
// measured. With MinWidth 0, "\1Hi\nWorld" gives visible widths 2 and 5, so Bounds ends at (5, 2)
// and "Hi" is padded to 5.
ListNode<String>* SplitMessage(String& Msg, Rect& Bounds, int MinWidth)
{
    uint32_t Len = Msg.GetLength();
    PRECONDITION(Len > 0);
    uint32_t Width = MinWidth > 0 ? static_cast<uint32_t>(MinWidth) : 0;
    ListNode<String>* First = nullptr;
    int Lines = 0;
    while (!Msg.IsEmpty()) {
        String* Line;
        int Feed = Msg.FindChar('\n');
        if (Feed >= 0) {
            Line = new String(Msg.SubStr(0, static_cast<uint32_t>(Feed)));
            // The line feed goes too, so an empty line still shortens Msg and the loop ends. "a\n"
            // gives one line, "a\n\nb" three.
            Msg.Delete(0, static_cast<uint32_t>(Feed) + 1);
        } else {
            Line = new String(Msg);
            Msg = "";
        }
        uint32_t Visible = Line->LengthWithout(HiddenMarks);
        if (Visible > Width)
            Width = Visible;
        auto* Node = new ListNode<String>(Line);
        if (First == nullptr)
            First = Node;
        else
            Node->InsertBefore(First);  // at the end of the ring
        ++Lines;
    }
    if (First != nullptr) {
        ListNode<String>* Node = First;
        do {
            String* Line = Node->Item();
            if (Line->GetLength() > 0 && (*Line)[0] == '\1') {
                // The mark goes before the length is compared, so that it takes no column of the
                // padding.
                Line->Delete(0, 1);
                // Marks count in the padded length; a marked line that is
                // already as long as the width stays whole rather than cut.
                if (Line->GetLength() < Width)
                    Line->Pad(String::jCenter, Width, ' ');
            }
            Node = Node->NextNode();
        } while (Node != First);
    }
    Bounds.A.X = 0;
    Bounds.A.Y = 0;
    Bounds.B.X = static_cast<int16_t>(Width);
    Bounds.B.Y = static_cast<int16_t>(Lines);
    return First;
}

// Frees the strings as well as their nodes; null is accepted.
void FreeMessageLines(ListNode<String>* First)
{
    while (First != nullptr) {
        // Read before Unlink changes the links. A node that is its own successor is the last one,
        // and null then ends the loop.
        ListNode<String>* Next = First->Next != First ? First->NextNode() : nullptr;
        First->Unlink();
        delete First->Item();
        delete First;
        First = Next;
    }
}

namespace {

struct ErrorMessage {
    int Code;
    uint16_t Number;
};

// Searched from the front by Code; two codes may share a text, as 27 and 36 do.
constexpr ErrorMessage ErrorMessages[] = {
    {0, 2301},  {1, 2302},  {5, 2303},  {6, 2304},  {7, 2330},  {11, 2305}, {12, 2306},
    {18, 2307}, {19, 2308}, {20, 2309}, {21, 2310}, {22, 2311}, {23, 2312}, {24, 2313},
    {25, 2314}, {26, 2315}, {27, 2316}, {28, 2317}, {29, 2318}, {30, 2319}, {31, 2320},
    {32, 2321}, {33, 2322}, {35, 2323}, {36, 2316}, {37, 2324}, {39, 2325},
};

}  // namespace

String GetSysErrorMsg(int Code)
{
    for (const auto& E : ErrorMessages)
        if (E.Code == Code)
            return LoadMsg(E.Number);
    // Codes outside the table: -5 takes message 2331 with the number alone, 2 takes message 2300
    // with the number and then the strerror text. The conversions in both messages must match
    // these arguments in type and order.
    String Format = LoadMsg(Code < 0 ? 2331 : 2300);
    // The two formats are the application's own message texts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    if (Code < 0)
        return String(Format.c_str(), Code);
    return String(Format.c_str(), Code, std::strerror(Code));
#pragma GCC diagnostic pop
}

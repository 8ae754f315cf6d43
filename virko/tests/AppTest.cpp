/*
 * Checks the services of the program framework that work without an application object: built-in
 * message texts, idle and resource calls. It also covers the ring of ListNode and the stored form
 * of Msg. The nodes are linked by hand and the ring is walked from its first node, while misuse is
 * tried in a child process, because the failed check ends it. Msg is written to a memory stream,
 * compared byte by byte and read back.
 */
#include <gtest/gtest.h>

#include <string>

#include "test_util.h"
#include "virko/app.h"
#include "virko/memstream.h"

namespace {

TEST(AppServices, BuiltInMessages)
{
    struct Case {
        unsigned short Num;
        const char* Text;
    } cases[] = {
        {800, "Sunday"}, {806, "Saturday"}, {807, "Sun"},  {813, "Sat"}, {814, "January"},
        {825, "December"}, {826, "Jan"},    {837, "Dec"},  {500, "Value too large"},
        {501, "Value too small"}, {502, "Syntax error"},
    };
    for (auto& c : cases)
        EXPECT_EQ(LoadMsg(c.Num), c.Text) << c.Num;
    for (unsigned n = 2300; n <= 2331; n++)
        EXPECT_FALSE(LoadMsg(static_cast<unsigned short>(n)).IsEmpty()) << n;
    // The wording for a system error may differ between platforms, so this only asks that some
    // text comes out.
    EXPECT_EQ(String(LoadMsg(2300).c_str(), 2, "No such file").GetLength() > 0, true);
    EXPECT_EQ(String(LoadMsg(2331).c_str(), -5), "System error -5");
}

TEST(AppServices, UnknownMessageIsInternalError)
{
    CheckRecorder rec;
    EXPECT_TRUE(LoadMsg(999).IsEmpty());
    ASSERT_EQ(rec.Reports.size(), 1u);
    EXPECT_EQ(rec.Reports[0].Kind, "Internal error: ");
    EXPECT_EQ(rec.Reports[0].Message, "GetMsg: Message #999 not found");
}

TEST(AppServices, NoApplicationObject)
{
    AppIdle();
    EXPECT_EQ(LoadResource(String("NATIONAL.049"), 0), nullptr);
    Rect r(0, 0, 40, 3);
    EXPECT_EQ(r.B.X, 40);
    EXPECT_EQ(r.B.Y, 3);
}

TEST(ListNode, RingOperations)
{
    String a("a"), b("b"), c("c");
    ListNode<String> first(&a);
    EXPECT_EQ(first.Count(), 1u);
    EXPECT_EQ(first.Next, &first);
    auto* second = new ListNode<String>(&b);
    auto* third = new ListNode<String>(&c);
    // In a ring the place before the first node is also the end: a becomes a, b and then a, b, c.
    second->InsertBefore(&first);   // appended at the end of the ring
    third->InsertBefore(&first);
    EXPECT_EQ(first.Count(), 3u);
    std::string order;
    _ListNode* n = &first;
    // The test stands at the end of the loop because the walk starts at the very node that stops
    // it.
    do {
        order += static_cast<ListNode<String>*>(n)->Item()->c_str();
        n = n->Next;
    } while (n != &first);
    EXPECT_EQ(order, "abc");
    EXPECT_EQ(first.PrevNode(), third);
    second->Unlink();
    EXPECT_EQ(second->Count(), 1u);
    EXPECT_EQ(first.Count(), 2u);
    EXPECT_EQ(first.NextNode(), third);
    // This node is already a ring of its own, while third is still linked: its destructor must
    // take it out, or first would keep a pointer to freed memory.
    delete second;
    delete third;   // unlinks itself
    EXPECT_EQ(first.Count(), 1u);
}

// Linking a node next to itself is a caller's mistake: before or after
// itself, in a ring of one or of more, it is a failed check that ends the
// process, never a quiet removal from the ring.
TEST(ListNodeDeathTest, InsertNextToItselfIsAFailedPrecondition)
{
    String a("a"), b("b");
    ListNode<String> first(&a);
    ListNode<String> second(&b);
    second.InsertBefore(&first);
    ListNode<String> lone(&a);
    const char* want = "^Precondition violated: N != this \\(= 1\\), file listnode, line [0-9]+\nABNORMAL TERMINATION\n$";
    EXPECT_EXIT(second.InsertAfter(&second), testing::ExitedWithCode(255), want);
    EXPECT_EXIT(second.InsertBefore(&second), testing::ExitedWithCode(255), want);
    EXPECT_EXIT(lone.InsertAfter(&lone), testing::ExitedWithCode(255), want);
    EXPECT_EXIT(lone.InsertBefore(&lone), testing::ExitedWithCode(255), want);
    // The ring of this process is as it was.
    EXPECT_EQ(first.Count(), 2u);
    EXPECT_EQ(first.NextNode(), &second);
}

TEST(Msg, StoredFormAndAssignment)
{
    Msg m("Hi", 0x0203);
    MemoryStream s(32);
    s.Put(&m);
    // Low bytes come first: class ID 82, length 2, the text with its NUL, then Num 0x0203 as 3, 2.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.GetBuf()), s.GetSize()),
              Bytes({82, 0, 2, 0, 'H', 'i', 0, 3, 2}));
    s.Seek(0);
    Msg* back = s.GetAs<Msg>();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Num, 0x0203);
    EXPECT_EQ(*back, "Hi");
    Msg copy;
    copy = *back;
    EXPECT_EQ(copy.Num, 0x0203);
    EXPECT_EQ(copy, "Hi");
    delete back;
}

} // namespace

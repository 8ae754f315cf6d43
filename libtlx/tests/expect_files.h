// Compares the entries of a loaded executable's file list with the ones a
// test expects, in order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "libtlx/libtlx.h"

namespace tlxtest {

struct WantedFile {
    uint32_t IsSource, Time, Size;
    const char* Name;
};

// The list holds these entries and no others.
inline void ExpectFiles(const TLXFileList* List, std::initializer_list<WantedFile> Want)
{
    ASSERT_EQ(List->Count, Want.size());
    uint32_t i = 0;
    for (const WantedFile& W : Want) {
        SCOPED_TRACE(i);
        EXPECT_EQ(List->List[i]->IsSource, W.IsSource);
        EXPECT_EQ(List->List[i]->Time, W.Time);
        EXPECT_EQ(List->List[i]->Size, W.Size);
        EXPECT_STREQ(List->List[i]->Name, W.Name);
        ++i;
    }
}

}  // namespace tlxtest

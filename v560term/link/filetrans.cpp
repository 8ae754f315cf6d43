/*
 * Builds transfer lists and turns a directory block into entry objects. Both lists own their
 * entries, so a pointer from Add is good only while its entry stays in the list. Sort moves
 * entries, which makes indices from an earlier FindByName stale.
 */
#include "v560term/link/filetrans.h"

#include <algorithm>
#include <cstring>

FileTransEntry* FileTransList::Add(const WString& source, const WString& dest, int32_t size)
{
    auto e = std::make_unique<FileTransEntry>(source);
    e->Dest = dest;
    e->Size = size;
    push_back(std::move(e));
    return back().get();
}

int64_t FileTransList::TotalSize() const
{
    // Summed in 64 bits: two files of 2000000000 bytes give 4000000000, which int32_t cannot hold.
    int64_t sum = 0;
    for (const auto& e : *this) sum += e->Size;
    return sum;
}

int V560DirEntryList::FindByName(const WString& name) const
{
    for (size_t i = 0; i < size(); ++i)
        if ((*this)[i]->Name.CompareIgnoreCase(name) == 0) return int(i);
    return -1;
}

void V560DirEntryList::Sort()
{
    std::stable_sort(begin(), end(), [](const auto& a, const auto& b) { return a->Name.str() < b->Name.str(); });
}

namespace {
uint32_t Le(const uint8_t* p, int n)
{
    uint32_t v = 0;
    // Starts at the highest byte: 34 12 with n = 2 gives 0x12, then 0x1234.
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
}  // namespace

bool ParseDirectory(const void* data, uint32_t size, V560DirEntryList& list)
{
    list.clear();
    const uint8_t* d = static_cast<const uint8_t*>(data);
    if (size < 2) return false;
    unsigned count = Le(d, 2);
    uint32_t i = 2;
    for (unsigned n = 0; n < count; ++n) {
        // Names longer than 255 bytes are cut to 255; the rest up to the NUL is skipped.
        uint32_t start = i;
        while (i < size && d[i] != 0) ++i;
        uint32_t len = std::min<uint32_t>(i - start, 255);
        WString name(reinterpret_cast<const char*>(d + start), len);
        if (i < size) ++i;   // the NUL
        // i is at most size here, so the subtraction cannot wrap below zero.
        if (size - i < 4 + 4 + 4 + 2) return false;
        uint32_t fsize = Le(d + i, 4), t1 = Le(d + i + 4, 4), t2 = Le(d + i + 8, 4), attr = Le(d + i + 12, 2);
        i += 14;
        list.push_back(std::make_unique<V560DirEntry>(name, fsize, t1, t2, attr));
    }
    return true;
}

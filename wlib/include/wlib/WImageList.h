// A list of equally sized pictures (32 x 32 or 16 x 16) that list views show
// beside their rows; the list views share it and never own it.
#pragma once

#include <memory>

#include "wlib/canvas.h"
#include "wlib/string.h"

class WImageList {
public:
    explicit WImageList(int size = 16);
    ~WImageList();
    WImageList(const WImageList&) = delete;
    WImageList& operator=(const WImageList&) = delete;
    int GetSize() const { return Size; }
    int GetCount() const;
    // Each returns the new image's index; the picture is scaled to the list's size.
    int Add(const WBitmap& picture);
    // A registered picture (wlib::RegisterResource); the placeholder when none is.
    int AddResource(int number);
    // The desktop's icon for the file's kind.
    int AddFileIcon(const WString& path);
    // A copy of image i (an empty 1 x 1 bitmap when there is none).
    WBitmap GetImage(int i) const;
    struct Impl;
    std::unique_ptr<Impl> P;

private:
    int Size;
};

namespace wlib {
// The desktop's icon for a file or folder (by its kind, not its contents), size x size.
WBitmap FileIcon(const WString& path, int size);
}  // namespace wlib

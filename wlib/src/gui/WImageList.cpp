/*
 * Holds pictures at one square size, handed out by index, and draws the icon that belongs to a
 * file name. The adding methods all end in Add, which scales the picture, stores it and returns
 * its index. FileIcon needs no list and can be called on its own.
 */
#include "wlib/WImageList.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QMimeDatabase>
#include <QPainter>
#include <vector>

#include "impl.h"

struct WImageList::Impl {
    std::vector<QImage> Images;
};

WImageList::WImageList(int size) : P(std::make_unique<Impl>()), Size(size > 0 ? size : 16) {}
WImageList::~WImageList() = default;

int WImageList::GetCount() const { return static_cast<int>(P->Images.size()); }

int WImageList::Add(const WBitmap& picture)
{
    QImage i = wlib::ImageOf(picture);
    // Proportions are not kept: with Size 16, a 32x16 picture is squeezed to half its width.
    if (i.width() != Size || i.height() != Size) i = i.scaled(Size, Size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    P->Images.push_back(i.convertToFormat(QImage::Format_ARGB32));
    return GetCount() - 1;
}

int WImageList::AddResource(int number) { return Add(WBitmap::FromResource(number)); }

int WImageList::AddFileIcon(const WString& path) { return Add(wlib::FileIcon(path, Size)); }

WBitmap WImageList::GetImage(int i) const
{
    // An index outside the list is no error: the caller gets this 1x1 bitmap.
    WBitmap b(1, 1);
    if (i >= 0 && i < GetCount()) wlib::SetImageOf(b, P->Images[static_cast<size_t>(i)]);
    return b;
}

WBitmap wlib::FileIcon(const WString& path, int size)
{
    static QFileIconProvider provider;
    if (size <= 0) size = 16;
    QFileInfo info(ToQt(path));
    QIcon icon = provider.icon(info);
    if (!info.exists()) {
        // A name only ("*.txt"): the kind follows from its extension.
        static QMimeDatabase mimes;
        QMimeType kind = mimes.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
        QIcon byKind = QIcon::fromTheme(kind.iconName(), QIcon::fromTheme(kind.genericIconName()));
        icon = byKind.isNull() ? provider.icon(QAbstractFileIconProvider::File) : byKind;
    }
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    // QIcon may give a smaller pixmap than asked for, so it is stretched below to fill the square.
    QPixmap pm = icon.pixmap(size, size);
    if (!pm.isNull()) {
        QPainter p(&img);
        p.drawPixmap(0, 0, pm.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    } else {
        // No icon theme: a plain page, so the row still has its picture.
        QPainter p(&img);
        p.setPen(Qt::black);
        p.setBrush(Qt::white);
        // With size 16 the rectangle starts at x 2 and is 11 by 15; the pen adds a pixel each way,
        // so the page covers 12x16.
        p.drawRect(size / 8, 0, size * 3 / 4 - 1, size - 1);
    }
    WBitmap b(1, 1);
    SetImageOf(b, img);
    return b;
}

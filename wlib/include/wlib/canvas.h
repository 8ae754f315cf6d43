// Drawing with the Win32 coordinate rules: rectangles exclude their right and
// bottom edges, LineTo excludes its end point, shapes are not antialiased.
#pragma once

#include <memory>

#include "wlib/window.h"

struct WPen {
    WColor Color = 0;
    int Width = 1;
    bool Dashed = false;
    bool Null = false;
};

struct WBrush {
    WColor Color = WRGB(255, 255, 255);
    bool Null = false;
};

enum : unsigned {
    WDT_LEFT = 0, WDT_CENTER = 1, WDT_RIGHT = 2, WDT_VCENTER = 4, WDT_SINGLELINE = 0x20, WDT_NOCLIP = 0x100,
    WDT_END_ELLIPSIS = 0x8000,
};

// An off-screen picture.
class WBitmap {
public:
    WBitmap(int width, int height, WColor fill = WRGB(255, 255, 255));
    ~WBitmap();
    WBitmap(WBitmap&&) noexcept;
    // A registered picture (see wlib::RegisterResource); a placeholder of
    // 16 x 16 when the number is not registered.
    static WBitmap FromResource(int number);
    int GetWidth() const;
    int GetHeight() const;
    WColor Pixel(int x, int y) const;
    bool SavePng(const WString& path) const;
    struct Impl;
    std::unique_ptr<Impl> P;
};

class WCanvas {
public:
    explicit WCanvas(WBitmap& target);
    ~WCanvas();
    WCanvas(const WCanvas&) = delete;
    WCanvas& operator=(const WCanvas&) = delete;

    WPen SetPen(const WPen& pen);         // each returns the previous one
    WBrush SetBrush(const WBrush& brush);
    WString SetFont(const WString& fontSpec);
    void SetTextColor(WColor c);
    void SetClipRect(const WRect& r);
    void ResetClip();

    void MoveTo(int x, int y);
    void LineTo(int x, int y);
    void Rectangle(int left, int top, int right, int bottom);
    void FillRect(const WRect& r, WColor c);
    void Ellipse(int left, int top, int right, int bottom);
    void DrawText(const WRect& r, const WString& text, unsigned flags = WDT_LEFT);
    int TextWidth(const WString& text) const;
    int TextHeight() const;
    void DrawBitmap(const WBitmap& b, int x, int y);
    // Pixels of the key colour stay transparent.
    void DrawTransparent(const WBitmap& b, int x, int y, WColor key);

    struct Impl;
    std::unique_ptr<Impl> P;
    explicit WCanvas(std::unique_ptr<Impl> impl);
};

class WPaintEventData : public WEventData {
public:
    WCanvas* Canvas = nullptr;
    WRect Area;
};

// A window that the program draws in its PaintEvent (kind Picture).
class WPictureBox : public WWindow {
public:
    static constexpr WKind Kind = WKind::Picture;
    // Shows a registered picture at the top left, unscaled, below what the
    // PaintEvent draws (0: none). A table row's res sets the first one.
    void SetPicture(int resource);
    int GetPicture() const { return Picture; }
    WEventSlot<WPaintEventData> PaintEvent;
    WEventSlot<WEventData> ClickEvent;
    // The pointer moved over the box, with or without a button held.
    WEventSlot<WMouseEventData> MouseMoveEvent;

protected:
    bool CreateFromSpec(WForm* form, const WControlSpec& spec) override;
    int Picture = 0;
};

// A push button whose face the program draws (kind PictureButton); Qt draws
// the bevel and the pressed state around it.
class WPictureButton : public WWindow {
public:
    static constexpr WKind Kind = WKind::PictureButton;
    // The face fills the button less its border; its size is kept, not scaled.
    void SetBitmap(const WBitmap& face);
    void Click();   // as a user's click
    WEventSlot<WEventData> ClickEvent;

protected:
    bool CreateFromSpec(WForm* form, const WControlSpec& spec) override;

public:
    // Shown pressed in (a connection that is up); a click does not change it.
    void SetPushed(bool pushed);
    bool IsPushed() const;
};

// Internal to the GUI part of wlib: the Qt side of a window.
#pragma once

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "wlib/window.h"

class QLabel;
class QPushButton;

class WBitmap;

struct WWindowImpl {
    QPointer<QWidget> W;        // the window's widget (a top-level form: the window)
    QPointer<QWidget> Client;   // forms: the widget that holds the controls
    // The bytes of the last SetText and the text they were shown as, so that an
    // unedited control gives back exactly what it was given.
    bool HasLast = false;
    WString LastBytes;
    QString LastShown;
    WWindow* Owner = nullptr;
};

namespace wlib {
QString ToQt(const WString& s);
WString FromQt(const QString& s);
QFont MakeFont(const WString& spec);
QColor ToQColor(WColor c);
WColor FromQColor(const QColor& c);
// Places a form widget's menu bar, client area, toolbar and status bar for
// its present size; every Resize handler runs after it.
void SettleClientArea(QWidget* w);
// Installs the common event filter (keys, focus, close, help) on a widget.
void InstallWindowFilter(QWidget* w, WWindowHandle h);
void UnregisterWindow(WWindowHandle h);
WWindowHandle RegisterWindow(WWindow* w);
// Top-level windows whose input is held back by Enable(false).
void SetInputBlocked(QWidget* top, bool blocked);
int VirtualKey(int qtKey);
int BytesToQtPos(const std::string& bytes, int byteIndex);
int QtPosToBytes(const std::string& bytes, int qtPos);
// Held closes and deferred deletes (see WWindow::Close and DeleteLater).
void HoldClose(WWindowHandle h);
bool IsCloseHeld(WWindowHandle h);
void WaitsDone();
void ForgetPendingDelete(WWindow* w);
void QueueDelete(WWindow* w);
// At the application's end, when no posted flush runs any more: deletes the
// windows still waiting for deletion.
void DeletePendingWindows();
// Lets a test program go on after it tried Quit.
void ResetQuitFlag();
// The picture of a bitmap.
QImage ImageOf(const WBitmap& b);
void SetImageOf(WBitmap& b, const QImage& image);
// The icon view that a list view shows in its icon and list modes, over its details view.
void InstallListModes(QWidget* details, WWindowHandle h);
// The W window whose widget w is, if any.
WWindow* WindowOfWidget(const QWidget* w);
// Runs the UI script in file once the first top-level window is shown.
void StartUiScript(const char* file);
int CharacterCode(int qtKey, Qt::KeyboardModifiers mods, const QString& text);
// A label that shows tabs as a Win32 static does (text.cpp).
QLabel* NewStaticLabel(QWidget* parent);
// A push button; with WCS_BITMAP or WCS_ICON and a registered picture it
// shows the picture alone and keeps its text as its name (text.cpp).
QPushButton* NewCommandButton(QWidget* parent, const WControlSpec& spec);
}  // namespace wlib

/*
 * Puts a rich text box on a QPlainTextEdit without line wrap, so one text block is one line.
 * Callers give and get byte offsets into the text they set; Bytes keeps that text, and ToQtPos and
 * FromQtPos translate between it and the document. CreateFromSpec must make the widget first:
 * until then the methods that need it do nothing or return false or 0.
 */
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "impl.h"

namespace {
class RichEdit : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
};
}  // namespace

WRichTextBox::WRichTextBox() = default;
WRichTextBox::~WRichTextBox() = default;

bool WRichTextBox::CreateFromSpec(WForm* form, const WControlSpec& s)
{
    auto* e = new RichEdit(static_cast<QWidget*>(form->GetClientWidget()));
    e->setLineWrapMode(QPlainTextEdit::NoWrap);
    e->setReadOnly(s.style & WCS_READONLY);
    int bx, by;
    form->GetBaseUnits(bx, by);
    e->setObjectName(QString::fromUtf8(s.name));
    e->setGeometry(wlib::DialogToPixelsX(s.x, bx), wlib::DialogToPixelsY(s.y, by), wlib::DialogToPixelsX(s.w, bx),
                   wlib::DialogToPixelsY(s.h, by));
    if (s.font) e->setFont(wlib::MakeFont(s.font));
    // Edit() reads Impl->W, so it must be set before SetPlainText below; otherwise the initial
    // text would be dropped.
    Impl->W = e;
    wlib::InstallWindowFilter(e, Handle);
    if (s.style & WCS_HIDDEN) e->hide();
    else e->show();
    if (s.text && *s.text) SetPlainText(s.text);
    return true;
}

bool WRichTextBox::EnsureWidget() { return Impl->W != nullptr; }

// Null while there is no widget, or when it is of another kind; callers test for this before using
// it.
static QPlainTextEdit* Edit(WWindowImpl* i) { return qobject_cast<QPlainTextEdit*>(i->W); }

bool WRichTextBox::SetPlainText(const WString& text)
{
    QPlainTextEdit* e = Edit(Impl.get());
    if (!e) return false;
    QString q = wlib::ToQt(text);
    // One LF per line end matches the position arithmetic, which counts CR LF as one: "a\r\nb" is
    // four bytes but three positions.
    q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    e->setPlainText(q);
    Bytes = text;
    QTextCursor c(e->document());
    c.select(QTextCursor::Document);
    QTextCharFormat f;
    f.setForeground(wlib::ToQColor(DefaultColor));
    c.mergeCharFormat(f);
    return true;
}

void WRichTextBox::SetReadOnly(bool ro)
{
    if (auto* e = Edit(Impl.get())) e->setReadOnly(ro);
}

// Takes effect at the next SetPlainText; text already shown keeps its colours.
void WRichTextBox::SetDefaultColor(WColor c) { DefaultColor = c; }

// Qt keeps one position per character with one separator per line; the byte
// text has CR LF line ends and may hold multi-byte characters.
int WRichTextBox::ToQtPos(int byteIndex) const { return wlib::BytesToQtPos(Bytes.str(), byteIndex); }
int WRichTextBox::FromQtPos(int qtPos) const { return wlib::QtPosToBytes(Bytes.str(), qtPos); }

void WRichTextBox::SetRangeColor(int start, int len, WColor col)
{
    QPlainTextEdit* e = Edit(Impl.get());
    if (!e) return;
    QTextCursor c(e->document());
    c.setPosition(ToQtPos(start));
    // The end is converted on its own, since len counts bytes: in "é\r\nab", with é as two bytes,
    // start 4 and len 2 give positions 2 to 4.
    c.setPosition(ToQtPos(start + len), QTextCursor::KeepAnchor);
    QTextCharFormat f;
    f.setForeground(wlib::ToQColor(col));
    c.mergeCharFormat(f);
}

WColor WRichTextBox::GetColorAt(int index) const
{
    QPlainTextEdit* e = Edit(Impl.get());
    if (!e) return 0;
    QTextCursor c(e->document());
    c.setPosition(ToQtPos(index) + 1);   // the format of the character after index
    return wlib::FromQColor(c.charFormat().foreground().color());
}

void WRichTextBox::SetSelection(int start, int end)
{
    QPlainTextEdit* e = Edit(Impl.get());
    if (!e) return;
    QTextCursor c(e->document());
    // characterCount includes the final block separator: "abc" counts 4, so the last position is
    // 3. QTextCursor rejects positions beyond the end, hence the clamping.
    int max = e->document()->characterCount() - 1;
    c.setPosition(std::min(ToQtPos(start), max));
    c.setPosition(std::min(ToQtPos(end), max), QTextCursor::KeepAnchor);
    e->setTextCursor(c);
}

void WRichTextBox::GetSelection(int& start, int& end) const
{
    start = end = 0;
    QPlainTextEdit* e = Edit(Impl.get());
    if (!e) return;
    QTextCursor c = e->textCursor();
    start = FromQtPos(c.selectionStart());
    end = FromQtPos(c.selectionEnd());
}

void WRichTextBox::ScrollCaret()
{
    if (auto* e = Edit(Impl.get())) e->ensureCursorVisible();
}

int WRichTextBox::LineFromChar(int index) const
{
    QPlainTextEdit* e = Edit(Impl.get());
    if (!e) return 0;
    // A negative index asks for the caret's line.
    if (index < 0) return e->textCursor().blockNumber();
    QTextBlock b = e->document()->findBlock(ToQtPos(index));
    return b.isValid() ? b.blockNumber() : e->document()->blockCount() - 1;
}

int WRichTextBox::GetFirstVisibleLine() const
{
    QPlainTextEdit* e = Edit(Impl.get());
    return e ? e->cursorForPosition(QPoint(0, 0)).blockNumber() : 0;
}

bool WRichTextBox::IsLineVisible(int line) const
{
    QPlainTextEdit* e = Edit(Impl.get());
    if (!e) return false;
    int first = e->cursorForPosition(QPoint(0, 0)).blockNumber();
    // A line cut off by the lower edge still counts as visible.
    int last = e->cursorForPosition(QPoint(0, e->viewport()->height() - 1)).blockNumber();
    return line >= first && line <= last;
}

void WRichTextBox::Repaint()
{
    // The text is painted on the viewport, so that is the widget to redraw.
    if (auto* e = Edit(Impl.get())) e->viewport()->update();
}

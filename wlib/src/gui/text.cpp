/*
 * Translates between Win32 conventions and Qt: byte text to QString and back, colours, font specs,
 * dialog units, text positions, and key and character codes. These functions keep no state; ToQt
 * decides the encoding, and MakeFont and BytesToQtPos build on it. The end of the code adds two
 * widgets, a label that draws tab stops and a push button that shows only a picture, handed out by
 * factory functions as their Qt base classes.
 */
#include <QColor>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QIcon>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyle>
#include <QFontDatabase>
#include <QFontMetrics>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "impl.h"
#include "wlib/canvas.h"

namespace wlib {

static bool ValidUtf8(const std::string& s)
{
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte's top bits give the sequence length; 0 marks a byte that cannot start a
        // character.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (!len || i + len > n) return false;
        for (int k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        // Leads C0 and C1 could only encode ASCII in an overlong form.
        if (len == 2 && c < 0xC2) return false;
        i += static_cast<size_t>(len);
    }
    return true;
}

// Windows-1252 code points of 0x80..0x9F (0 where the code page has none).
static const char16_t Cp1252High[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

// The text is read wholly as UTF-8 or, if one byte does not fit, wholly as Windows-1252: the bytes
// 63 61 66 E9 end in an incomplete sequence, so each byte becomes one character and E9 becomes é.
QString ToQt(const WString& s)
{
    const std::string& b = s.str();
    if (ValidUtf8(b)) return QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size()));
    QString r;
    r.reserve(static_cast<qsizetype>(b.size()));
    for (unsigned char c : b) {
        if (c >= 0x80 && c < 0xA0 && Cp1252High[c - 0x80]) r += QChar(Cp1252High[c - 0x80]);
        else r += QChar(c);
    }
    return r;
}

WString FromQt(const QString& s)
{
    QByteArray u = s.toUtf8();
    return WString(u.constData(), static_cast<size_t>(u.size()));
}

WString NormalizeToUtf8(const WString& bytes) { return FromQt(ToQt(bytes)); }

// Red is in the lowest byte: 0x00C0FF gives red 255, green 192, blue 0.
QColor ToQColor(WColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
WColor FromQColor(const QColor& c) { return WRGB(c.red(), c.green(), c.blue()); }

FontSpec ParseFontSpec(const WString& spec)
{
    FontSpec f;
    std::vector<std::string> parts;
    std::string cur;
    for (char c : spec.str()) {
        if (c == '.') { parts.push_back(cur); cur.clear(); }
        else cur += c;
    }
    parts.push_back(cur);
    // A size that is no number, or one too large to convert to pixels, is the
    // default; never one cut to the width of an int.
    int size = 8;
    if (!parts.empty() && !parts[0].empty()) {
        errno = 0;
        long n = std::strtol(parts[0].c_str(), nullptr, 10);
        if (errno == 0 && n > 0 && n <= (INT_MAX - 36) / 96) size = int(n);
    }
    // Points to pixels at 96 per inch, rounded by the added 36: 10 gives 996 / 72 = 13, the
    // default 8 gives 11.
    f.PixelSize = (size * 96 + 36) / 72;
    std::string face = parts.size() > 1 ? parts[1] : "MS Sans Serif";
    WString upper = WString(face).ToUpper();
    if (upper == "MS SANS SERIF" || upper == "MS SHELL DLG" || upper.IsEmpty()) f.Family = "DejaVu Sans Condensed";
    else if (upper == "ARIAL" || upper == "VERDANA" || upper == "TAHOMA") f.Family = "DejaVu Sans";
    else if (upper == "COURIER NEW" || upper == "TERMINAL" || upper == "FIXEDSYS" || upper == "LUCIDA CONSOLE")
        f.Family = "DejaVu Sans Mono";
    else f.Family = WString(face);
    // Style words apply in order, and NORMAL takes back those before it; other words are ignored.
    for (size_t i = 2; i < parts.size(); ++i) {
        WString p = WString(parts[i]).ToUpper();
        if (p == "BOLD") f.Bold = true;
        else if (p == "ITALIC") f.Italic = true;
        else if (p == "NORMAL") { f.Bold = false; f.Italic = false; }
    }
    return f;
}

QFont MakeFont(const WString& spec)
{
    FontSpec s = ParseFontSpec(spec);
    QFont f(ToQt(s.Family));
    f.setPixelSize(s.PixelSize);
    f.setBold(s.Bold);
    f.setItalic(s.Italic);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

void GetBaseUnits(const WString& fontSpec, int& bx, int& by)
{
    QFontMetrics fm(MakeFont(fontSpec));
    // The average letter width, rounded: 345 pixels for the 52 letters give 371 / 52 = 7.
    bx = (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) + 26) / 52;
    by = fm.height();
    // Zero units would collapse a dialog's controls to nothing.
    if (bx <= 0) bx = 6;
    if (by <= 0) by = 13;
}

int DialogToPixelsX(int dlu, int bx, WRound r) { return r == WRound::Truncate ? dlu * bx / 4 : (dlu * bx + 2) / 4; }
int DialogToPixelsY(int dlu, int by, WRound r) { return r == WRound::Truncate ? dlu * by / 8 : (dlu * by + 4) / 8; }

// Qt keeps one position per character and one separator per line; the byte
// text has CR LF line ends and may hold multi-byte characters.
int BytesToQtPos(const std::string& b, int byteIndex)
{
    if (byteIndex <= 0) return 0;
    size_t n = std::min(static_cast<size_t>(byteIndex), b.size());
    bool ascii = true;
    int crlf = 0;
    for (size_t i = 0; i < n; ++i) {
        if (static_cast<unsigned char>(b[i]) >= 0x80) ascii = false;
        // Looks at the byte after the prefix too, so an index between CR and LF gives the position
        // before the line end: in "a\r\nb", 1 and 2 both give 1, and 3 gives 2.
        if (b[i] == '\r' && i + 1 < b.size() && b[i + 1] == '\n') ++crlf;
    }
    if (ascii) return static_cast<int>(n) - crlf;
    return static_cast<int>(ToQt(WString(b.substr(0, n))).size()) - crlf;
}

// Walks the bytes until qtPos positions are passed; a position past the end gives the text's size.
// In "a\r\n€b", position 3 is byte 6: one for a, two for CR LF, three for €.
int QtPosToBytes(const std::string& b, int qtPos)
{
    int pos = 0;
    size_t i = 0;
    while (i < b.size() && pos < qtPos) {
        unsigned char c = static_cast<unsigned char>(b[i]);
        if (c == '\r' && i + 1 < b.size() && b[i + 1] == '\n') {
            i += 2;
            ++pos;
            continue;
        }
        size_t len = 1;
        if (c >= 0xC2 && c < 0xE0) len = 2;
        else if (c >= 0xE0 && c < 0xF0) len = 3;
        else if (c >= 0xF0 && c < 0xF5) len = 4;
        if (i + len > b.size()) len = 1;
        i += len;
        // Qt stores a four-byte character as a surrogate pair, which takes two positions.
        pos += len == 4 ? 2 : 1;
    }
    return static_cast<int>(i);
}

// Gives Win32 virtual-key codes, and 0 for keys not listed. Letters and digits have their ASCII
// codes, and F5 gives 112 + 4 = 116.
int VirtualKey(int k)
{
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return 'A' + (k - Qt::Key_A);
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return '0' + (k - Qt::Key_0);
    if (k >= Qt::Key_F1 && k <= Qt::Key_F12) return 112 + (k - Qt::Key_F1);
    switch (k) {
    case Qt::Key_Return: case Qt::Key_Enter: return 13;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: case Qt::Key_Backtab: return 9;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Delete: return 46;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Home: return 36;
    case Qt::Key_End: return 35;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_Space: return 32;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    default: return 0;
    }
}

int CharacterCode(int k, Qt::KeyboardModifiers mods, const QString& text)
{
    if (k == Qt::Key_Return || k == Qt::Key_Enter) return 13;
    if (k == Qt::Key_Backspace) return 8;
    if (k == Qt::Key_Escape) return 27;
    if (k == Qt::Key_Tab) return 9;
    // Ctrl with a letter gives a control code, Ctrl+C being 3. Ctrl with Alt is let through to the
    // text, since AltGr can arrive as that pair.
    if ((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier)) {
        if (k >= Qt::Key_A && k <= Qt::Key_Z) return 1 + (k - Qt::Key_A);
        return 0;
    }
    if (text.size() != 1) return 0;
    char16_t u = text.at(0).unicode();
    if (u < 0x20 || u == 0x7F) return 0;
    if (u < 0x80 || (u >= 0xA0 && u < 0x100)) return u;
    // The reverse of ToQt's table: € is entry 0 and gives 0x80. Empty entries cannot match, as u
    // is at least 0x20 here.
    for (int i = 0; i < 32; ++i)
        if (Cp1252High[i] == u) return 0x80 + i;
    return 0;
}

}  // namespace wlib

// ---- labels --------------------------------------------------------------------------

// Win32 statics expand tabs to stops every eight average character widths;
// a QLabel shows a tab as one blank. The label keeps its text and draws the
// tabs as blanks up to the stops.
static QString ExpandLabelTabs(const QString& s, const QFontMetrics& fm)
{
    const int avg = (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2;
    const int stop = std::max(1, 8 * avg), blank = std::max(1, fm.horizontalAdvance(' '));
    QString r, line;
    for (QChar c : s) {
        if (c == '\n') {
            r += line + c;
            line.clear();
        } else if (c == '\t') {
            // A stop closer than a blank would read as no gap: the next one then.
            const int x = fm.horizontalAdvance(line);
            int next = (x / stop + 1) * stop;
            if (next - x < blank) next += stop;
            // Blanks, then hair spaces, up to the stop.
            while (fm.horizontalAdvance(' ') > 0 && fm.horizontalAdvance(line + ' ') <= next) line += ' ';
            // The second test ends the loop for a font whose hair space has no width.
            while (fm.horizontalAdvance(line + QChar(0x200A)) <= next && fm.horizontalAdvance(QChar(0x200A)) > 0)
                line += QChar(0x200A);
        } else {
            line += c;
        }
    }
    return r + line;
}

namespace {
class StaticLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* e) override
    {
        if (!text().contains('\t')) return QLabel::paintEvent(e);
        QPainter p(this);
        drawFrame(&p);
        // alignment() does not carry word wrap, so it is added for the style.
        const int flags = int(alignment()) | (wordWrap() ? Qt::TextWordWrap : 0);
        style()->drawItemText(&p, contentsRect(), flags, palette(), isEnabled(), ExpandLabelTabs(text(), fontMetrics()),
                              foregroundRole());
    }
};
}  // namespace

QLabel* wlib::NewStaticLabel(QWidget* parent) { return new StaticLabel(parent); }

// ---- push buttons with a picture face -----------------------------------------------------

namespace {
class PictureFaceButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QStyleOptionButton o;
        initStyleOption(&o);
        // Only the drawn copy loses its caption; text() still returns it.
        o.text.clear();
        style()->drawControl(QStyle::CE_PushButton, &o, &p, this);
    }
};
}  // namespace

QPushButton* wlib::NewCommandButton(QWidget* parent, const WControlSpec& s)
{
    // A button without a picture style, or whose resource is missing, falls back to a plain push
    // button.
    if (!(s.style & (WCS_BITMAP | WCS_ICON)) || !s.res || !wlib::HasResource(s.res)) return new QPushButton(parent);
    auto* b = new PictureFaceButton(parent);
    QPixmap pm = QPixmap::fromImage(wlib::ImageOf(WBitmap::FromResource(s.res)).convertToFormat(QImage::Format_ARGB32));
    // Pixels of exactly this grey become transparent, so the button's face shows through.
    pm.setMask(pm.createMaskFromColor(QColor(192, 192, 192)));
    b->setIcon(QIcon(pm));
    // Without this a picture larger than the style's default icon size would be scaled down.
    b->setIconSize(pm.size());
    return b;
}

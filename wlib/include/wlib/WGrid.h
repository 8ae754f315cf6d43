// A grid of text cells with row labels: read-only or edited in place, with
// the queries a polling reader needs (first visible row, visible row count).
#pragma once

#include "wlib/window.h"

class WGridEventData : public WEventData {
public:
    int Row = -1, Column = -1;
    WString Text;   // EditEnd: the edited text
};

class WGrid : public WWindow {
public:
    static constexpr WKind Kind = WKind::Grid;
    void SetRowCount(int n);
    int GetRowCount() const;
    void SetColumnCount(int n);
    int GetColumnCount() const;
    void SetRowLabel(int row, const WString& text);
    WString GetRowLabel(int row) const;
    void SetCellText(int row, int column, const WString& text);
    WString GetCellText(int row, int column) const;
    void SetColumnWidth(int column, int pixels);   // 0 allowed
    int GetColumnWidth(int column) const;
    int GetRowHeight() const;
    // The width of the row labels and of the room for cells beside them.
    int GetLabelWidth() const;
    int GetCellAreaWidth() const;
    void SetVerticalScrollBar(bool on);
    bool HasVerticalScrollBar() const;
    // Whether cells may be edited in place (StartEdit).
    void SetEditable(bool on);
    // Mouse clicks on the cells change nothing (the scroll bar still works).
    void SetIgnoreClicks(bool on);
    void SetCurrentCell(int row, int column);
    int GetCurrentRow() const;
    int GetCurrentColumn() const;
    // The first row shown whole.
    int GetFirstVisibleRow() const;
    // Scrolls so that row is the first one shown (as far as the rows allow).
    void SetFirstVisibleRow(int row);
    // Rows shown whole from the first visible one on.
    int GetVisibleRowCount() const;
    // Opens the in-place edit box over a cell of an editable grid.
    bool StartEdit(int row, int column);
    bool IsEditing() const;
    // The in-place edit box's text.
    WString GetEditorText() const;
    // Ends the edit: EditEndEvent with the text, unless cancelled.
    void EndEdit(bool cancel = false);

    WEventSlot<WGridEventData> DoubleClickEvent;
    WEventSlot<WGridEventData> EditEndEvent;
    // A character typed into the in-place edit box; true drops it.
    WEventSlot<WCharacterPressEventData> EditorCharacterEvent;
    // The rows shown changed (scrolled, resized, rows added or removed).
    WEventSlot<WEventData> ViewChangeEvent;

protected:
    bool CreateFromSpec(WForm* form, const WControlSpec& spec) override;
};

/*
 * Maps the page's calls to text edits and link sends: each data line is appended with a line end,
 * while copy and clear act on the whole text.
 */
#include "v560term/standins/FormGraph.h"

#include "v560term/base/boxes.h"
#include "v560term/link/commthread.h"

FormGraph::FormGraph() : TextPage(MakeTextPageSpec("FormGraph", "Graph", "rt_Graph"), 6) {}

void FormGraph::CopyToClipboard() { wlib::SetClipboardText(GetText()); }
void FormGraph::Clear() { SetText(""); }
void FormGraph::SendEnable() { LinkSendString(MainForm, 11000, "1;", 3); }
void FormGraph::SendDisable() { LinkSendString(MainForm, 11000, "", 3); }
void FormGraph::AddDataLine(const WString& text) { AppendText(text + "\r\n"); }

/*
 * Builds the main menu as one flat table of rows, in which popup and end rows mark the nesting,
 * together with a list of its top-level popups. The table is joined from three constant parts, the
 * middle one being present only with the service switch. Both variants are made on the first
 * request and kept for the rest of the run, so the two public functions just pick one of them. A
 * caller should pass the same switch to both, or the rows and the popup list won't match.
 */
#include "v560term/main/menu.h"

#include <vector>

#include "v560term/main/FormTerm.h"

namespace {
using R = WMenuRow;
// Opens a level that a later E() has to close. The table has no other sign of nesting, so a
// forgotten or surplus E() shifts the depth of the rows after it.
constexpr WMenuSpec P(const char* t) { return {R::Popup, 0, t, 0}; }
constexpr WMenuSpec I(int id, const char* t, unsigned f = 0) { return {R::Item, id, t, f}; }
constexpr WMenuSpec S() { return {R::Separator, 0, "", 0}; }
constexpr WMenuSpec E() { return {R::End, 0, "", 0}; }

// Head and Service each close every popup they open, so the part appended next starts again at the
// top level.
const WMenuSpec Head[] = {
    P("&File"),
      P("&New"), I(1002, "&Project"), E(),
      P("&Open"), I(1004, "&cfg"), I(1005, "&tlc"), I(1006, "tl&x"), E(),
      P("&Load Recent"), S(), I(1009, "&Remove Invalid"), E(),
      S(),
      I(1011, "&Exit"),
    E(),
    P("&Build"),
      I(1013, "&Make\tCtrl+M"), I(1014, "Make &Assembler Listing"), I(1015, "Make Code &Listing"),
      I(1016, "Make Makefile"), S(),
      P("&View"), I(1019, "Large Symbols"), I(1020, "Small Symbols"), I(1021, "List"), I(1022, "Details"), E(),
      P("&Sort"), I(1024, "Name"), I(1025, "Include Order"), I(1026, "Path"), I(1027, "Date"), E(),
      I(1028, "&Refresh"), S(), I(1030, "&Explorer"), I(1031, "&Grep"), S(), I(1033, "&Copy Files"),
    E(),
    P("&Connect"),
      I(1035, "&Link Connect\tCtrl+L"), I(1036, "Link &AutoBaud\tCtrl+A"), I(1037, "Link &Check\tCtrl+Shift+L"),
      I(1038, "Link C&ut\tCtrl+Alt+L"), I(1039, "Link Settings"), S(),
      I(1041, "&Comm Connect\tCtrl+S"), I(1042, "Comm Cut\tCtrl+Alt+S"), I(1043, "Comm Settings"),
    E(),
    P("System"),
      I(1045, "&Discover"), I(1046, "Remote Display"), S(), I(1048, "&Network Configuration"), S(),
      I(1050, "Set &Time"), I(1051, "Get System &Info"), S(), I(1053, "Send &Persistent Data"),
      I(1054, "Retrieve Persistent Data"), I(1055, "&Delete Persistent Data"), S(),
      I(1057, "&Send Operating System"), I(1058, "&Boot the Controller\tCtrl+B"),
    E(),
};
const WMenuSpec Service[] = {
    P("QUORVANT"), I(1060, "Sys: Volume"), S(), I(1062, "Serial Monitor"), I(1063, "Network Monitor"), E(),
};
// The last E() closes no popup: it ends the table itself. MainMenuTable hands out a bare pointer
// without a length, so this row is what marks the end.
const WMenuSpec Tail[] = {
    P("V&560File"), I(1065, "Explore"), E(),
    P("Con&fig"),
      I(1067, "&Send Config"), I(1068, "&Retrieve Config"), I(1069, "&Check Config"), S(), I(1071, "&Test I/O"), S(),
      I(1073, "C&alibrate Analog Port"),
    E(),
    P("E&xec"),
      I(1075, "St&art Program\tF9"), I(1076, "St&op Program\tF6"), S(), I(1078, "&Send Executable"),
      I(1079, "&Retrieve Code"), I(1080, "Set &Password"), S(), I(1082, "&Unpack Local TLX"), S(),
      I(1084, "&Find Address"), I(1085, "Find &Error Address"),
    E(),
    P("&Msg"),
      P("System"), I(1088, "Log &Save"), I(1089, "Log &Clear"), I(1090, "Log &Edit"), E(),
      P("User"), I(1092, "Log &Save"), I(1093, "Log &Clear"), I(1094, "Log &Edit"), S(), I(1096, "Send En&able"),
        I(1097, "Send &Disable"), E(),
      P("Comm"), I(1099, "Log &Save"), I(1100, "Log &Clear"), I(1101, "Log &Edit"), S(), I(1103, "&ASCII Send"), E(),
    E(),
    P("Gr&aph"),
      I(1105, "&Copy"), I(1106, "C&lear"), S(), I(1108, "View &Graph"), I(1109, "View &GraphData"),
      I(1110, "View &Plot"), S(), I(1112, "Send En&able"), I(1113, "Send &Disable"),
    E(),
    P("&Options"),
      I(1115, "&Global Settings"), I(1116, "&Load Settings"), I(1117, "S&ave Settings As"), S(), I(1119, "DLL Info"),
      S(), I(1121, "&LaunchPad", WMF_CHECKED), S(),
      P("&TabSelect"), I(1124, "&Build"), I(1125, "&Executable"), I(1126, "&Config"), I(1127, "&SysMsg"),
        I(1128, "&UserMsg"), I(1129, "C&ommMsg"), I(1130, "&Graph"), E(),
      I(1131, "&Float Selected"),
    E(),
    P("&Help"), I(1133, "&About"), S(), I(1135, "&General Help"), S(), I(1137, "&Quorvant on the Web"), E(),
    E(),
};

struct Built {
    std::vector<WMenuSpec> Rows;
    WVector<const char*> Popups;
};

Built Build(bool service)
{
    Built b;
    b.Rows.insert(b.Rows.end(), std::begin(Head), std::end(Head));
    if (service) b.Rows.insert(b.Rows.end(), std::begin(Service), std::end(Service));
    b.Rows.insert(b.Rows.end(), std::begin(Tail), std::end(Tail));
    int depth = 0;
    for (const WMenuSpec& r : b.Rows) {
        if (r.row == R::Popup) {
            // Only popups met at depth 0 belong to the menu bar. "System" is therefore listed
            // once, from Head, and not again for the one inside "&Msg". The list has 11 entries,
            // or 12 with the service popup, which then takes index 4 and moves "V&560File" from 4
            // to 5.
            if (depth == 0) b.Popups.push_back(r.text);
            ++depth;
        } else if (r.row == R::End) {
            --depth;
        }
    }
    return b;
}

const Built& Get(bool service)
{
    // Static and constant, so the pointers and references handed out stay valid after the call.
    static const Built with = Build(true), without = Build(false);
    return service ? with : without;
}
}  // namespace

const WMenuSpec* MainMenuTable(bool service) { return Get(service).Rows.data(); }
const WVector<const char*>& MainMenuPopups(bool service) { return Get(service).Popups; }

/*
 * Builds one pseudo-random program in three languages at once, TALIX, Pascal and C, of roughly a
 * requested number of TALIX lines. The work runs from the top down: a program header, then modules
 * full of functions, then the main program, with statements and expressions picked by draws from a
 * single random generator. Expressions travel as triples of text, and the line writers append each
 * part to its own buffer and count the lines. Since all choices share one stream of draws, one
 * draw more or less changes what follows for the same seed. A bit mask switches language
 * constructs on and off, and two small functions turn it into a list of names and back.
 */
#include "progen.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace tlcbench {

namespace {

// The position of a name is its bit in the mask: "if" is bit 0, "repeat" bit 2, "builtin" bit 7.
// ParseConstructs and ConstructNames rely on this, so the order has to agree with the C...
// constants that Has is asked about.
const char* const ConstructName[] = {"if", "while", "repeat", "for", "case", "string", "float", "builtin"};
constexpr unsigned ConstructCount = sizeof ConstructName / sizeof ConstructName[0];

// A small generator of its own, so that a seed gives the same program everywhere.
class Rng
{
 public:
    // The + 1 keeps seed 0 from giving a zero state. The shifts and XORs in Next could never leave
    // zero, and every draw would then be 0.
    explicit Rng(uint32_t Seed) : State(Seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t Next()
    {
        // A 64-bit xorshift step; the order of the three shifts and their widths decide the
        // sequence, so changing one changes every generated program.
        State ^= State << 13;
        State ^= State >> 7;
        State ^= State << 17;
        // Returns bits 16 to 47 of the state and leaves out both ends.
        return uint32_t(State >> 16);
    }
    // Gives 0 to N - 1 and takes exactly one draw. N must not be 0, because the remainder would be
    // undefined.
    unsigned Below(unsigned N) { return Next() % N; }
    // Both ends are included: Range(6, 10) is 6 + Below(5), so 6 to 10. Hi must not be below Lo.
    unsigned Range(unsigned Lo, unsigned Hi) { return Lo + Below(Hi - Lo + 1); }
    // True for Percent of the 100 possible values, so Chance(0) never holds and Chance(100) always
    // does; a draw is used up either way.
    bool Chance(unsigned Percent) { return Below(100) < Percent; }

 private:
    uint64_t State;
};

// A piece of program in the three languages. The C text is written with TALIX's operator
// words and assignment sign; CText turns it into C when the line is written.
struct Ex {
    // T is the TALIX text, P the Pascal text and C the C text still waiting for CText.
    std::string T, P, C;
};

// Joins language by language, so a statement can be put together once from shared and differing
// pieces.
Ex operator+(const Ex& A, const Ex& B) { return {A.T + B.T, A.P + B.P, A.C + B.C}; }
// For text that reads alike in all three, or differs only in the signs that CText converts.
Ex Same(const std::string& S) { return {S, S, S}; }

void ReplaceAll(std::string& S, const std::string& From, const std::string& To)
{
    // The search goes on behind the inserted text, so a replacement is not scanned again. From
    // must not be empty: it would match at every position and the text would grow without end.
    for (size_t P = S.find(From); P != std::string::npos; P = S.find(From, P + To.size()))
        S.replace(P, From.size(), To);
}

// A statement or comment line of C from its TALIX-style text: comparisons, assignment and
// boolean operators in C's signs, comment braces as C comments.
std::string CText(std::string S)
{
    ReplaceAll(S, " <> ", " != ");
    // Comparisons have to be converted before assignments. "ok := x = y" first becomes "ok := x ==
    // y" and then "ok = x == y"; the other way round, the new " = " of the assignment would turn
    // into " == " as well.
    ReplaceAll(S, " = ", " == ");
    ReplaceAll(S, " := ", " = ");
    ReplaceAll(S, " AND ", " && ");
    ReplaceAll(S, " OR ", " || ");
    // No leading blank here, because NOT may follow a parenthesis or start a condition. " AND NOT
    // " has already become " && NOT " and ends as " && !".
    ReplaceAll(S, "NOT ", "!");
    // The blank in the pattern tells a comment from a block: a line that is just "{" stays as it
    // is.
    if (S.compare(0, 2, "{ ") == 0)
        S.replace(0, 1, "/*");
    // The size test comes first because S.size() - 2 would wrap around on a shorter line and
    // compare would throw. A lone "}" that closes a block is left alone.
    if (S.size() >= 2 && S.compare(S.size() - 2, 2, " }") == 0)
        S.replace(S.size() - 1, 1, "*/");
    return S;
}

// The support a C program needs for what TALIX and Pascal have built in: strings as values
// of at most 40 characters, MIN, MAX and rounding.
const char* const CPrelude[] = {
    "#include <math.h>",
    "#include <stdlib.h>",
    "#include <string.h>",
    "",
    "typedef struct { char s[41]; } Text;",
    "",
    "static Text txt(const char* s)",
    "{",
    "  Text r;",
    "  strncpy(r.s, s, 40);",
    "  r.s[40] = 0;",
    "  return r;",
    "}",
    "static Text cat(Text a, Text b)",
    "{",
    "  size_t n = strlen(a.s);",
    "  strncpy(a.s + n, b.s, 40 - n);",
    "  a.s[40] = 0;",
    "  return a;",
    "}",
    "static Text cut(Text a, int from, int n)",
    "{",
    "  Text r;",
    "  int len = (int)strlen(a.s);",
    "  if (from > len) from = len;",
    "  if (n > len - from) n = len - from;",
    "  memcpy(r.s, a.s + from, (size_t)n);",
    "  r.s[n] = 0;",
    "  return r;",
    "}",
    "static Text chr1(int c)",
    "{",
    "  Text r;",
    "  r.s[0] = (char)c;",
    "  r.s[1] = 0;",
    "  return r;",
    "}",
    "static int len(Text a) { return (int)strlen(a.s); }",
    "static int imin(int a, int b) { return a < b ? a : b; }",
    "static int imax(int a, int b) { return a > b ? a : b; }",
    "static int rnd(float x) { return (int)(x < 0 ? x - 0.5f : x + 0.5f); }",
};

// The kind fixes the signature and so how a call is written: KInt takes two integers and returns
// one, KProc takes one and returns nothing, KText takes one and returns a string.
enum Kind { KInt, KProc, KText };

// What a later call needs to know: the module gives the prefix or qualifier, the kind gives the
// arguments and the use of the result.
struct Func {
    unsigned Module;
    std::string Name;
    Kind K;
};

// The states of every station.
const char* const StateName[] = {"StIdle", "StRun", "StHold", "StDone", "StFault"};
// The index of a state is the value its constant gets in BeginModule, so StIdle is 0 and StFault
// is 4. States also index the 16 slots of the module's table, whose last slot is taken, which
// leaves room for at most 15.
constexpr unsigned StateCount = sizeof StateName / sizeof StateName[0];

// Comment lines, as a maintained program has them in front of functions and steps.
const char* const Remarks[] = {
    "the sensor settles within one cycle, so the value read here is current",
    "a fault wins over every other state",
    "the counters wrap around; only differences are used",
    "keep the valve closed while the door is open",
    "the table holds the time allowed in each state",
    "slow down before the end position to spare the mechanics",
    "the operator may change the recipe at any time",
    "values beyond the limit come from a broken wire",
    "called every cycle from the main loop",
    "nothing is written to the outputs from here",
};
// The remarks are pasted into { } comments as they are, so none may contain a closing brace, which
// would end the comment early in Pascal.
constexpr unsigned RemarkCount = sizeof Remarks / sizeof Remarks[0];

// Function appends the position within the module, as in "Check3", so the same verb may come up
// twice in a module without a clash of names.
const char* const Verbs[] = {"Update", "Check", "Compute", "Filter", "Adjust", "Select", "Report", "Measure",
                             "Settle", "Balance", "Track", "Sample"};

std::string Num(long V) { return std::to_string(V); }

// Holds the whole state of one generation: the three texts, their line counts, the current module
// and the flags that tell which names an expression may use. An object is good for one Run, which
// moves the texts out at its end.
class Generator
{
 public:
    // ParamCount must be at least 1, since it is the size of an array and the bound of a draw;
    // GenerateProgram sees to that.
    Generator(uint32_t Mask, uint32_t Seed, unsigned ParamCount) : Mask(Mask), R(Seed), ParamCount(ParamCount) {}

    GeneratedProgram Run(unsigned Lines)
    {
        ProgramHeader();
        // What a module's end and the main program take, so that the total comes out
        // close to the requested size.
        const unsigned Tail = 12, Footer = 12;
        // Lines is a goal and not a limit. A module starts while more than 52 lines are left, but
        // BeginModule then writes its whole table: 320 rows take 400 lines with their group
        // comments. With a small Lines no module is written at all. Only TALIX lines are measured.
        while (TL + Footer + 40 < Lines) {
            BeginModule();
            unsigned Count = R.Range(6, 10);
            for (unsigned J = 1; J <= Count; J++) {
                // The first function is written regardless of the space left, so no module is
                // without one; CallTarget depends on this. Later ones need about 59 lines of room:
                // 12 + 12 + 35.
                if (J > 1 && TL + Tail + Footer + 35 > Lines)
                    break;
                Function(J);
            }
            EndModule();
        }
        MainProgram();
        GeneratedProgram G;
        // The buffers are moved and not copied, which matters for texts of this size and leaves
        // the Generator spent.
        G.Talix = std::move(Tal);
        G.Pascal = std::move(Pas);
        G.C = std::move(Cs);
        G.TalixLines = TL;
        G.PascalLines = PL;
        G.CLines = CL;
        G.Modules = Mod;
        G.Functions = unsigned(Funcs.size());
        return G;
    }

 private:
    bool Has(uint32_t C) const { return (Mask & C) != 0; }

    // S must not contain a line break, or the count would fall behind the text. The same goes for
    // PLine and CLine.
    void TLine(int Indent, const std::string& S)
    {
        Tal.append(size_t(Indent) * 2, ' ');
        Tal += S;
        Tal += '\n';
        // Run compares this count with the requested size, so text added without it makes the
        // program longer than planned.
        TL++;
    }
    void PLine(int Indent, const std::string& S)
    {
        Pas.append(size_t(Indent) * 2, ' ');
        Pas += S;
        Pas += '\n';
        PL++;
    }
    void CLine(int Indent, const std::string& S)
    {
        Cs.append(size_t(Indent) * 2, ' ');
        Cs += S;
        Cs += '\n';
        CL++;
    }
    void Line(int Indent, const Ex& E)
    {
        TLine(Indent, E.T);
        PLine(Indent, E.P);
        // Only this overload sends the C part through CText. The overloads below expect finished
        // C, so a TALIX " := " passed to them would reach the C program unchanged.
        CLine(Indent, CText(E.C));
    }
    // A line in each language as written; C == nullptr: no line in C.
    void Line(int Indent, const std::string& T, const std::string& P, const char* C)
    {
        TLine(Indent, T);
        PLine(Indent, P);
        if (C)
            CLine(Indent, C);
    }
    // Takes C text put together with +, which is a std::string; a literal or nullptr picks the
    // overload above.
    void Line(int Indent, const std::string& T, const std::string& P, const std::string& C)
    {
        Line(Indent, T, P, C.c_str());
    }
    void Blank() { Line(0, "", "", ""); }
    // Semi is false in front of an ELSE, where a ";" in Pascal would end the IF and leave the ELSE
    // without one.
    static std::string Term(bool Semi) { return Semi ? ";" : ""; }
    // The end of a simple statement: C needs its ";" even in front of ELSE.
    static Ex End(bool Semi) { return {Term(Semi), Term(Semi), ";"}; }
    // The end of a compound statement: "END" in TALIX and Pascal, "}" in C.
    void EndBlock(int In, bool Semi) { Line(In, "END" + Term(Semi), "end" + Term(Semi), "}"); }

    // Names of the module's own variables and constants: plain in TALIX, with the
    // module's prefix in Pascal, where everything shares one level.
    Ex M(const std::string& Name) const { return {Name, ModName + "_" + Name, ModName + "_" + Name}; }
    // A function of the program, called from the current module.
    Ex FuncRef(const Func& F) const
    {
        // Pascal and C have no modules here, so the prefix does the job of the qualifier: function
        // Check2 of module 3 is M0003_Check2 wherever it is called from.
        std::string P = "M" + Pad(F.Module) + "_" + F.Name;
        // Mod is the module being written. TALIX calls its own functions by their plain names and
        // those of others as M0003.Check2.
        if (F.Module == Mod)
            return {F.Name, P, P};
        return {"M" + Pad(F.Module) + "." + F.Name, P, P};
    }
    static std::string Pad(unsigned N)
    {
        char B[16];
        // Four digits are the least, not the most: 7 gives "0007" and 12345 stays "12345". The
        // buffer holds any 32-bit number.
        std::snprintf(B, sizeof B, "%04u", N);
        return B;
    }

    void ProgramHeader()
    {
        Line(0, "{ Compiler benchmark: a generated program of plant stations, each a module with",
             "{ Compiler benchmark: a generated program of plant stations, each a unit of",
             "/* Compiler benchmark: a generated program of plant stations, each a group of");
        Line(0, "  its state, counters and control functions. }", "  procedures with its state, counters and control functions. }",
             "   functions with its state, counters and control functions. */");
        Line(0, "PROGRAM Bench;", "program Bench;", nullptr);
        Blank();
        // The prelude goes into the C text alone, so the three line counts drift apart from here
        // on.
        for (const char* L : CPrelude)
            CLine(0, L);
        CLine(0, "");
        // Pascal has Min and Max in the Math unit, and the uses clause has to stand before all
        // declarations.
        if (Has(CBuiltin)) {
            PLine(0, "uses Math;");
            PLine(0, "");
        }
        TLine(0, "CONFIG");
        TLine(1, "VERSION = $62333031;");
        TLine(1, "STACKSIZE = 4096;");
        TLine(0, "");
        Line(0, "CONST", "const", nullptr);
        Line(1, "Limit: INTEGER = 1000;", "Limit = 1000;", "enum { Limit = 1000 };");
        if (Has(CFloat))
            Line(1, "Gain: FLOAT = 1.5;", "Gain = 1.5;", "static const float Gain = 1.5f;");
        if (Has(CString))
            Line(1, "Prefix: STRING(8) = \"unit\";", "Prefix = 'unit';", "static const Text Prefix = {\"unit\"};");
        Blank();
        // A Pascal function cannot have string[32] written out as its result type; it needs a
        // named type, which the text functions use.
        if (Has(CString)) {
            PLine(0, "type");
            PLine(1, "TText = string[32];");
            PLine(0, "");
        }
        Line(0, "VAR", "var", nullptr);
        Line(1, "total: INTEGER;", "total: LongInt;", "static int total;");
        Line(1, "errors: INTEGER;", "errors: LongInt;", "static int errors;");
        if (Has(CString))
            Line(1, "lastText: STRING(40);", "lastText: string[40];", "static Text lastText;");
        Blank();
    }

    void BeginModule()
    {
        // Modules count from 1, and after the last one Mod is also their number, as MainProgram
        // and Run use it.
        Mod++;
        ModName = "M" + Pad(Mod);
        // The index that the first function of this module will get, from which CallTarget starts
        // walking back.
        ModFirst = Funcs.size();
        Comment(0, "Station " + Num(Mod) + ": filling line section with its own state machine", R.Range(6, 10));
        TLine(0, "MODULE " + ModName + ";");
        TLine(0, "");
        Line(0, "TYPE", "type", nullptr);
        Line(1, "Param = RECORD", ModName + "_TParam = record", "typedef struct {");
        Line(2, "limit: INTEGER;", "limit: LongInt;", "int limit;");
        Line(2, "delay: INTEGER;", "delay: LongInt;", "int delay;");
        Line(1, "END;", "end;", "} " + ModName + "_TParam;");
        Blank();
        Line(0, "CONST", "const", nullptr);
        Line(1, "Size: INTEGER = 16;", ModName + "_Size = 16;", "enum { " + ModName + "_Size = 16 };");
        // TALIX and C give the number of rows, Pascal the bounds: 320 rows are array[0..319].
        Line(1, "Params: Param[" + Num(ParamCount) + "] = (",
             ModName + "_Params: array[0.." + Num(ParamCount - 1) + "] of " + ModName + "_TParam = (",
             "static const " + ModName + "_TParam " + ModName + "_Params[" + Num(ParamCount) + "] = {");
        for (unsigned N = 0; N < ParamCount; N++) {
            // A comment goes in front of every fourth row: row 0 opens group 1, row 4 opens group
            // 2.
            if (N % 4 == 0)
                Line(2, Same("{ Limit and delay of recipe group " + Num(N / 4 + 1) + " }"));
            // The numbers are drawn once into strings, so all three tables hold the same values.
            // The last row gets no comma, which Pascal would reject.
            std::string L = Num(R.Range(10, 900)), D = Num(R.Range(1, 60)), End = N + 1 < ParamCount ? "," : "";
            Line(2, "(" + L + ", " + D + ")" + End, "(limit: " + L + "; delay: " + D + ")" + End,
                 "{" + L + ", " + D + "}" + End);
        }
        Line(1, ");", ");", "};");
        // Drawn before the line is written because the value appears in it three times, once for
        // each language.
        Base = R.Range(1, 500);
        Line(1, "Base: INTEGER = " + Num(Base) + ";", ModName + "_Base = " + Num(Base) + ";",
             "enum { " + ModName + "_Base = " + Num(Base) + " };");
        for (unsigned N = 0; N < StateCount; N++)
            Line(1, std::string(StateName[N]) + ": INTEGER = " + Num(N) + ";",
                 ModName + "_" + StateName[N] + " = " + Num(N) + ";",
                 "enum { " + ModName + "_" + StateName[N] + " = " + Num(N) + " };");
        Blank();
        Line(0, "VAR", "var", nullptr);
        Line(1, Same("{ The state machine and what it has done since the last reset. }"));
        Line(1, "state: INTEGER;", ModName + "_state: LongInt;", "static int " + ModName + "_state;");
        Line(1, "count: INTEGER;", ModName + "_count: LongInt;", "static int " + ModName + "_count;");
        Line(1, "ready: BOOLEAN;", ModName + "_ready: Boolean;", "static int " + ModName + "_ready;");
        if (Has(CFloat)) {
            Line(1, Same("{ Filtered level of the tank, in litres. }"));
            Line(1, "level: FLOAT;", ModName + "_level: Single;", "static float " + ModName + "_level;");
        }
        if (Has(CString)) {
            Line(1, Same("{ The station's text on the operator panel. }"));
            Line(1, "name: STRING(32);", ModName + "_name: TText;", "static Text " + ModName + "_name;");
        }
        Line(1, Same("{ Time allowed in each state, in cycles, and scratch values of the steps. }"));
        // The 16 here, the constant Size and the literal indexes drawn with Below(16) belong
        // together; a smaller table would put generated accesses out of bounds.
        Line(1, "table: INTEGER[16];", ModName + "_table: array[0..15] of LongInt;",
             "static int " + ModName + "_table[16];");
        Blank();
    }

    void EndModule()
    {
        // TALIX initializes the module in its own body. Pascal and C get an _Init procedure with
        // the same statements instead, which MainProgram has to call.
        TLine(0, "BEGIN");
        PLine(0, "procedure " + ModName + "_Init;");
        PLine(0, "begin");
        CLine(0, "static void " + ModName + "_Init(void)");
        CLine(0, "{");
        Line(1, M("state") + Same(" := ") + M(StateName[0]) + Same(";"));
        Line(1, M("count") + Same(" := 0;"));
        Line(1, M("ready") + Ex{" := TRUE;", " := True;", " := 1;"});
        // Time allowed in each state; the last slot counts the resets.
        Line(1, M("table") + Same("[") + M(StateName[0]) + Same("] := ") + M("Params") + Same("[0].delay;"));
        // Size - 1 is slot 15, clear of the state slots 0 to 4.
        Line(1, M("table") + Same("[") + M("Size") + Same(" - 1] := 0;"));
        // Starts at 1 because state 0 has just got its time from the recipe table. With Base 100
        // the other four get 100, 200, 300 and 400.
        for (unsigned N = 1; N < StateCount; N++)
            Line(1, M("table") + Same("[") + M(StateName[N]) + Same("] := ") + M("Base") + Same(" * " + Num(N) + ";"));
        if (Has(CFloat))
            Line(1, M("level") + Same(" := 0.0;"));
        if (Has(CString))
            Line(1, M("name") + Ex{" := \"" + ModName + "\";", " := '" + ModName + "';",
                                   " := txt(\"" + ModName + "\");"});
        Line(0, "END.", "end;", "}");
        Blank();
    }

    void MainProgram()
    {
        TLine(0, "BEGIN");
        PLine(0, "begin");
        CLine(0, "int main(void)");
        CLine(0, "{");
        // Only the Pascal and C programs call the initializations, in module order and before
        // anything else runs.
        for (unsigned K = 1; K <= Mod; K++) {
            PLine(1, "M" + Pad(K) + "_Init;");
            CLine(1, "M" + Pad(K) + "_Init();");
        }
        Line(1, Same("total := 0;"));
        Line(1, Same("errors := 0;"));
        if (Has(CString))
            Line(1, Same("lastText := Prefix;"));
        // One call is enough to reach the whole program: the last function calls the one before
        // it, and so on back to the first. There are no functions when the requested size was too
        // small for a module.
        if (!Funcs.empty()) {
            const Func& F = Funcs.back();
            // The name is built here and not with FuncRef: Mod still names the last module, so
            // FuncRef would leave out the qualifier that the main program needs in TALIX.
            std::string Prefixed = "M" + Pad(F.Module) + "_" + F.Name;
            Ex Name = {"M" + Pad(F.Module) + "." + F.Name, Prefixed, Prefixed};
            if (F.K == KInt)
                Line(1, Same("total := ") + Name + Same("(1, 2);"));
            else if (F.K == KProc)
                Line(1, Name + Same("(1);"));
            else
                Line(1, Same("lastText := ") + Name + Same("(1);"));
        }
        // Makes the exit status depend on total, so a C compiler cannot treat it as unused.
        CLine(1, "return total & 1;");
        Line(0, "END.", "end.", "}");
    }

    void Function(unsigned J)
    {
        Kind K = KInt;
        // Six in ten are integer functions, two are procedures and two return text. Without
        // strings the last two stay procedures, because KProc is set first and overridden only
        // then.
        unsigned Pick = R.Below(10);
        if (Pick >= 6)
            K = KProc;
        if (Pick >= 8 && Has(CString))
            K = KText;
        std::string Name = std::string(Verbs[R.Below(sizeof Verbs / sizeof Verbs[0])]) + Num(J);
        std::string PName = ModName + "_" + Name;
        // Has to be set before the body is generated, since IntAtom looks at it to decide whether
        // b exists.
        HasB = K == KInt;

        Comment(0, Name + ": one step of the station's control", R.Range(3, 6));
        if (K == KInt)
            Line(0, Same("{ a: the measured value, b: the set point; the result is the new output. }"));
        else
            Line(0, Same("{ a: the measured value. }"));
        if (K == KInt)
            Line(0, "FUNCTION " + Name + "(a: INTEGER, b: INTEGER): INTEGER;",
                 "function " + PName + "(a: LongInt; b: LongInt): LongInt;", "static int " + PName + "(int a, int b)");
        else if (K == KProc)
            Line(0, "FUNCTION " + Name + "(a: INTEGER);", "procedure " + PName + "(a: LongInt);",
                 "static void " + PName + "(int a)");
        else
            Line(0, "FUNCTION " + Name + "(a: INTEGER): STRING(32);", "function " + PName + "(a: LongInt): TText;",
                 "static Text " + PName + "(int a)");
        // The body comes first, so that only the local variables it uses are declared.
        std::string OuterT, OuterP, OuterC;
        // The text so far is parked and the body is written into empty buffers. The line counters
        // are not swapped, so they already include the body when it is put back.
        std::swap(OuterT, Tal);
        std::swap(OuterP, Pas);
        std::swap(OuterC, Cs);
        // Every function calls the one before it, so that each is called somewhere.
        if (!Funcs.empty())
            Call(1, Funcs.back(), true);
        unsigned Count = R.Range(2, 4);
        for (unsigned N = 0; N < Count; N++) {
            if (R.Chance(75)) {
                Blank();
                if (R.Chance(80))
                    Remark(1, R.Range(1, 3));
            }
            Statement(1, true);
        }
        // The second swap restores the program text and leaves the body in the Outer strings, from
        // which it is moved under fitting names.
        std::swap(OuterT, Tal);
        std::swap(OuterP, Pas);
        std::swap(OuterC, Cs);
        const std::string BodyT = std::move(OuterT), BodyP = std::move(OuterP), BodyC = std::move(OuterC);
        // The TALIX body alone decides for all three languages. A local variable used only in a
        // Pascal or C text would therefore stay undeclared there.
        std::vector<std::string> Used = Identifiers(BodyT);
        auto Uses = [&](const char* Id) { return std::find(Used.begin(), Used.end(), Id) != Used.end(); };
        // The names are compared in upper case, as Identifiers returns them. A text function ends
        // with RETURN t, so it needs t even when its body never mentions it.
        bool UseI = Uses("I"), UseOk = Uses("OK"), UseF = Uses("F"), UseT = K == KText || Uses("T");

        // The C function opens its brace here, in front of the declarations, and so has no line
        // for BEGIN.
        Line(0, "VAR", "var", "{");
        if (UseI)
            Line(1, "i: INTEGER;", "i: LongInt;", "int i;");
        Line(1, "s: INTEGER;", "s: LongInt;", "int s;");
        if (UseOk)
            Line(1, "ok: BOOLEAN;", "ok: Boolean;", "int ok;");
        if (UseF)
            Line(1, "f: FLOAT;", "f: Single;", "float f;");
        if (UseT)
            Line(1, "t: STRING(32);", "t: TText;", "Text t;");
        Line(0, "BEGIN", "begin", nullptr);
        if (K == KInt)
            Line(1, Same("s := a + b;"));
        else
            Line(1, Same("s := a;"));
        // Expressions may read i outside a FOR, so it needs a value before the body starts.
        if (UseI)
            Line(1, Same("i := 0;"));
        // ok, f and t begin as copies of the module's variables and are stored back after the
        // body, which carries their values from one call to the next.
        if (UseOk)
            Line(1, Same("ok := ") + M("ready") + Same(";"));
        if (UseF)
            Line(1, Same("f := ") + M("level") + Same(";"));
        if (UseT)
            Line(1, Same("t := ") + M("name") + Same(";"));
        // Appended directly and not through Line, which would count these lines a second time.
        Tal += BodyT;
        Pas += BodyP;
        Cs += BodyC;
        Blank();
        if (UseOk)
            Line(1, M("ready") + Same(" := ok;"));
        // A text function hands t to its caller and leaves the station's name as it is.
        if (UseT && K != KText)
            Line(1, M("name") + Same(" := t;"));
        if (UseF)
            Line(1, M("level") + Same(" := f;"));
        // Adds i to the result when the body uses it, so the work done on it counts.
        std::string Sum = UseI ? "s + i" : "s";
        if (K == KInt) {
            Line(1, "RETURN " + Sum + ";", PName + " := " + Sum + ";", "return " + Sum + ";");
        } else {
            // Without an integer result, the sum goes into the module's counter instead.
            Line(1, M("count") + Same(" := ") + M("count") + Same(" + " + Sum + ";"));
            if (K == KText)
                Line(1, "RETURN t;", PName + " := t;", "return t;");
        }
        Line(0, "END;", "end;", "}");
        Blank();
        // Registered only after its body is complete, so a function cannot call itself and calls
        // go backwards only. That rules out recursion and spares the C text any forward
        // declarations.
        Funcs.push_back({Mod, Name, K});
    }

    // The identifiers of a piece of TALIX text in upper case, comments and strings left out.
    static std::vector<std::string> Identifiers(const std::string& Text)
    {
        std::vector<std::string> Ids;
        size_t P = 0;
        while (P < Text.size()) {
            char C = Text[P];
            // Skips to behind the closing brace, or to the end of the text if there is none, so
            // words in remarks do not count as variables.
            if (C == '{') {
                size_t E = Text.find('}', P);
                P = E == std::string::npos ? Text.size() : E + 1;
            } else if (C == '"' || C == '\'') {
                // The search starts one past the opening quote, which would otherwise be found as
                // its own end.
                size_t E = Text.find(C, P + 1);
                P = E == std::string::npos ? Text.size() : E + 1;
            } else if (std::isalpha((unsigned char)C) || C == '_') {
                std::string Id;
                // Digits belong to the name once it has begun, so "Check3" is one identifier. The
                // casts keep the character functions defined for negative char values.
                while (P < Text.size() && (std::isalnum((unsigned char)Text[P]) || Text[P] == '_'))
                    Id += char(std::toupper((unsigned char)Text[P++]));
                if (std::find(Ids.begin(), Ids.end(), Id) == Ids.end())
                    Ids.push_back(Id);
            } else if (std::isdigit((unsigned char)C)) {
                // Takes the number with its dots and letters in one go, so that "0.75" or "3..4"
                // leaves nothing behind that could look like a name.
                while (P < Text.size() && (std::isalnum((unsigned char)Text[P]) || Text[P] == '.'))
                    P++;
            } else {
                // Every branch moves P forward, this one included, so the loop ends.
                P++;
            }
        }
        return Ids;
    }

    // A comment of Lines lines starting with First.
    // A comment of Lines lines: First, then remarks, each a sentence of its own.
    void Comment(int In, const std::string& First, unsigned Lines)
    {
        // Each line is held back until the next one is known, so that the closing brace lands on
        // the last. With Lines = 1 the loop is skipped and opening and closing stand on the same
        // line.
        std::string Text = "{ " + Sentence(First);
        unsigned Pick = R.Below(RemarkCount);
        for (unsigned N = 1; N < Lines; N++) {
            Line(In, Same(Text));
            // Moves on by 1 to 3 places among 10 remarks, so two neighbouring ones always differ:
            // from 8 with a draw of 2 it goes to 11 % 10 = 1.
            Pick = (Pick + 1 + R.Below(3)) % RemarkCount;
            Text = "  " + Sentence(Remarks[Pick]);
        }
        Line(In, Same(Text + " }"));
    }
    // A remark comment of Lines lines.
    void Remark(int In, unsigned Lines) { Comment(In, Remarks[R.Below(RemarkCount)], Lines); }
    static std::string Sentence(std::string S)
    {
        // S must not be empty, as its first and last characters are read.
        S[0] = char(std::toupper((unsigned char)S[0]));
        if (S.back() != '.')
            S += '.';
        return S;
    }

    // ---- expressions ----

    Ex IntAtom()
    {
        switch (R.Below(12)) {
        case 0:
        case 1:
            return Same("s");
        case 2:
            return Same("a");
        case 3:
            // Only integer functions have a parameter b; the others fall back on a.
            return HasB ? Same("b") : Same("a");
        case 4:
            return M("count");
        case 5:
            return M("state");
        case 6:
            return M("Base");
        case 7:
            return Same("Limit");
        case 8:
            if (R.Chance(50))
                return M("Params") + Same("[" + Num(R.Below(ParamCount)) + "]." + (R.Chance(50) ? "limit" : "delay"));
            return M("table") + Same("[" + Num(R.Below(16)) + "]");
        case 9:
            // i is used as an index only inside a FOR, where it runs from 0 to Size - 1. Elsewhere
            // it is just a number to calculate with.
            return InFor ? M("table") + Same("[i]") : Same("i");
        default:
            return Same(Num(R.Range(1, 99)));
        }
    }

    Ex IntExpr()
    {
        Ex E = IntAtom();
        // 60 in 100 expressions stay a single atom; the others get one or two operators.
        unsigned Ops = R.Chance(60) ? 0 : R.Range(1, 2);
        for (unsigned N = 0; N < Ops; N++) {
            switch (R.Below(7)) {
            case 0:
            case 1:
                E = E + Same(" + ") + IntAtom();
                break;
            case 2:
                E = E + Same(" - ") + IntAtom();
                break;
            case 3:
                E = E + Same(" * ") + IntAtom();
                break;
            case 4:
                // The right side of mod and div is a literal from 2 to 17, so no generated
                // expression divides by zero.
                E = E + Ex{" % ", " mod ", " % "} + Same(Num(R.Range(2, 17)));
                break;
            case 5:
                E = E + Ex{" / ", " div ", " / "} + Same(Num(R.Range(2, 17)));
                break;
            default:
                // Puts what has been built so far in parentheses: "s - a" may become "(s - a + b)
                // * 4". The other cases append without parentheses and leave the grouping to
                // operator precedence.
                E = Same("(") + E + Same(" + ") + IntAtom() + Same(") * ") + Same(Num(R.Range(2, 9)));
                break;
            }
        }
        return E;
    }

    // An integer operand that is never a constant.
    Ex VarAtom()
    {
        switch (R.Below(7)) {
        case 0:
        case 1:
            return Same("s");
        case 2:
            return Same("a");
        case 3:
            return M("count");
        case 4:
            return M("state");
        case 5:
            return M("table") + Same("[" + Num(R.Below(16)) + "]");
        default:
            return Same("i");
        }
    }

    Ex Compare()
    {
        // The signs are those of TALIX and Pascal; CText turns " = " and " <> " into C. It matches
        // them with their blanks, which must stay.
        static const char* const Ops[] = {" > ", " < ", " >= ", " <= ", " = ", " <> "};
        if (R.Chance(25))
            return M("state") + Same(R.Chance(50) ? " = " : " <> ") + M(StateName[R.Below(StateCount)]);
        // The left side is never a literal, so a comparison of two plain numbers cannot come up.
        return VarAtom() + Same(Ops[R.Below(6)]) + IntExpr();
    }

    Ex BoolAtom()
    {
        // Every atom is a name, a call or something in parentheses. Pascal's and, or and not bind
        // tighter than comparisons, so "a > 3 and b < 4" without parentheses would be read
        // wrongly. Picks 2 to 4 end in a comparison when their construct is switched off.
        unsigned Pick = R.Below(10);
        if (Pick == 0)
            return Same("ok");
        if (Pick == 1)
            return M("ready");
        if (Pick == 2 && Has(CBuiltin))
            return Ex{"ODD(s)", "Odd(s)", "(s & 1)"};
        if (Pick == 3 && Has(CFloat))
            return Same("(f > ") + M("level") + Same(")");
        if (Pick == 4 && Has(CString))
            return Ex{"(STRLEN(t) > ", "(Length(t) > ", "(len(t) > "} + Same(Num(R.Range(4, 24)) + ")");
        return Same("(") + Compare() + Same(")");
    }

    Ex Condition()
    {
        // A bare comparison comes out without parentheses, so the result may only be used as a
        // whole condition. The C part keeps AND, OR and NOT until CText sees the line.
        switch (R.Below(6)) {
        case 0:
        case 1:
            return Compare();
        case 2:
            return BoolAtom() + Ex{" AND ", " and ", " AND "} + BoolAtom();
        case 3:
            return BoolAtom() + Ex{" OR ", " or ", " OR "} + BoolAtom();
        case 4:
            return Ex{"NOT ", "not ", "NOT "} + BoolAtom();
        default:
            return BoolAtom() + Ex{" AND NOT ", " and not ", " AND NOT "} + BoolAtom();
        }
    }

    // ---- statements ----

    // A call of F with arguments; Semi ends the statement with ";".
    void Call(int In, const Func& F, bool Semi)
    {
        // The result goes into s or t. The mention of t makes Function declare it, and so do texts
        // that contain i, ok or f.
        Ex Name = FuncRef(F);
        if (F.K == KInt)
            Line(In, Same("s := s + ") + Name + Same("(") + IntAtom() + Same(", ") + IntAtom() + Same(")") + End(Semi));
        else if (F.K == KProc)
            Line(In, Name + Same("(") + IntExpr() + Same(")") + End(Semi));
        else
            Line(In, Same("t := ") + Name + Same("(") + IntAtom() + Same(")") + End(Semi));
    }

    // An earlier function of this module or of one of the three modules before it.
    const Func* CallTarget()
    {
        // Holds only while the very first function is written; Simple then draws again.
        if (Funcs.empty())
            return nullptr;
        size_t First = ModFirst;
        // Written as a sum because Mod - 3 would wrap around in the first modules. In module 10 it
        // goes back to the first function of module 7.
        while (First > 0 && Funcs[First - 1].Module + 3 >= Mod)
            First--;
        // The range is not empty even for the first function of a module, since the module before
        // it has at least one. The pointer holds until Function adds the next entry to Funcs.
        return &Funcs[First + R.Below(unsigned(Funcs.size() - First))];
    }

    void Assignment(int In, bool Semi)
    {
        Ex E = End(Semi);
        switch (R.Below(8)) {
        case 0:
        case 1:
        case 2: {
            Ex Value = IntExpr();
            // Keeps "s := s" out of the program by making it "s := s + 1".
            if (Value.T == "s")
                Value = Value + Same(" + 1");
            Line(In, Same("s := ") + Value + E);
            break;
        }
        case 3:
            if (R.Chance(50))
                Line(In, M("state") + Same(" := ") + M(StateName[R.Below(StateCount)]) + E);
            else
                Line(In, M("state") + Same(" := ") + IntExpr() + E);
            break;
        case 4:
            Line(In, M("count") + Same(" := ") + M("count") + Same(" + ") + IntAtom() + E);
            break;
        case 5:
            Line(In, M("table") + Same("[" + Num(R.Below(16)) + "] := ") + IntExpr() + E);
            break;
        case 6:
            Line(In, Same("ok := ") + Condition() + E);
            break;
        default:
            if (R.Chance(50))
                Line(In, Same("total := total + ") + IntAtom() + E);
            else
                Line(In, Same("errors := errors + ") + Same(Num(R.Range(1, 3))) + E);
            break;
        }
    }

    void StringStatement(int In, bool Semi)
    {
        Ex E = End(Semi);
        switch (R.Below(6)) {
        case 0:
            // C cannot add its Text structures, so each + becomes a call of cat from the prelude.
            Line(In, Ex{"t := Prefix + \"-\" + ", "t := Prefix + '-' + ", "t := cat(cat(Prefix, txt(\"-\")), "} +
                         M("name") + Ex{"", "", ")"} + E);
            break;
        case 1:
            // Pascal's Copy counts characters from 1, the other two from 0, so all three cut from
            // the start of the text.
            Line(In, Ex{"t := STRCUT(t, 0, ", "t := Copy(t, 1, ", "t := cut(t, 0, "} + Same(Num(R.Range(4, 16)) + ")") + E);
            break;
        case 2:
            Line(In, M("name") + Same(" := t") + E);
            break;
        case 3:
            Line(In, Ex{"s := s + STRLEN(t)", "s := s + Length(t)", "s := s + len(t)"} + E);
            break;
        case 4:
            // For s = 27 this is 65 + 1 = 66, the letter B.
            Line(In, Ex{"t := t + STRING(CHAR(65 + s % 26))", "t := t + Chr(65 + s mod 26)", "t := cat(t, chr1(65 + s % 26))"} + E);
            break;
        default:
            Line(In, Ex{"lastText := ", "lastText := ", "lastText := cat("} + M("name") + Ex{" + t", " + t", ", t)"} + E);
            break;
        }
    }

    void FloatStatement(int In, bool Semi)
    {
        Ex E = End(Semi);
        switch (R.Below(4)) {
        case 0:
            // The f suffixes keep the C calculation in single precision, as the literals would
            // otherwise be double.
            Line(In, Ex{"f := f * 0.75 + FLOAT(", "f := f * 0.75 + (", "f := f * 0.75f + (float)("} + IntExpr() +
                         Ex{") / 8.0", ") / 8.0", ") / 8.0f"} + E);
            break;
        case 1:
            Line(In, M("level") + Same(" := ") + M("level") + Same(" + Gain * f") + E);
            break;
        case 2:
            Line(In, Ex{"s := s + INTEGER(f * 2.0)", "s := s + Round(f * 2.0)", "s := s + rnd(f * 2.0f)"} + E);
            break;
        default:
            // The absolute value keeps the square root away from negative numbers. Without
            // builtins a plain subtraction takes the place of this statement.
            if (Has(CBuiltin))
                Line(In, Ex{"f := SQRT(ABS(f)) + 1.0", "f := Sqrt(Abs(f)) + 1.0", "f := sqrtf(fabsf(f)) + 1.0f"} + E);
            else
                Line(In, Same("f := f - ") + M("level") + Ex{" / 4.0", " / 4.0", " / 4.0f"} + E);
            break;
        }
    }

    void BuiltinStatement(int In, bool Semi)
    {
        Ex E = End(Semi);
        switch (R.Below(5)) {
        case 0:
            // In C there is nothing in front of the variable and "++" behind it, so the same three
            // pieces fit all languages.
            Line(In, Ex{"INC(", "Inc(", ""} + M("count") + Ex{")", ")", "++"} + E);
            break;
        case 1: {
            // Drawn once, so that all three languages add the same number.
            std::string N = Num(R.Range(2, 9));
            Line(In, Ex{"INC(", "Inc(", ""} + M("count") + Ex{", " + N + ")", ", " + N + ")", " += " + N} + E);
            break;
        }
        case 2: {
            std::string N = Num(R.Range(1, 9));
            Line(In, Ex{"DEC(s, " + N + ")", "Dec(s, " + N + ")", "s -= " + N} + E);
            break;
        }
        case 3:
            // Caps the operand at Limit and never lowers s: with s = 50 and an operand of 2000 the
            // result is 1000.
            Line(In, Ex{"s := MAX(s, MIN(", "s := Max(s, Min(", "s := imax(s, imin("} + IntAtom() + Same(", Limit))") + E);
            break;
        default:
            Line(In, Ex{"s := ABS(", "s := Abs(", "s := abs("} + IntExpr() + Same(")") + E);
            break;
        }
    }

    // A statement that holds no other statement.
    void Simple(int In, bool Semi)
    {
        // Draws until a pick fits the constructs that are switched on. Assignments take 10 of the
        // 20 values and need no construct, so a fitting pick is always possible; the share of
        // disabled kinds spreads over the others.
        for (;;) {
            unsigned Pick = R.Below(20);
            if (Pick < 10) {
                Assignment(In, Semi);
                return;
            }
            if (Pick < 12) {
                if (const Func* F = CallTarget()) {
                    Call(In, *F, Semi);
                    return;
                }
                continue;
            }
            if (Pick < 14 && Has(CString)) {
                StringStatement(In, Semi);
                return;
            }
            if (Pick >= 14 && Pick < 17 && Has(CFloat)) {
                FloatStatement(In, Semi);
                return;
            }
            if (Pick >= 17 && Has(CBuiltin)) {
                BuiltinStatement(In, Semi);
                return;
            }
        }
    }

    // A BEGIN ... END block of simple and (while Depth allows) compound statements.
    void Block(int In, unsigned Count, bool Semi)
    {
        Line(In, "BEGIN", "begin", "{");
        for (unsigned N = 0; N < Count; N++) {
            if (R.Chance(15))
                Remark(In + 1, 1);
            // Inside a block each statement gets its ";", even the last one; Semi concerns only
            // the END.
            Statement(In + 1, true);
        }
        EndBlock(In, Semi);
    }

    // The body of IF, a loop or a CASE arm: a simple statement or a block.
    void Body(int In, bool Semi)
    {
        // A simple statement is indented below its header, while a block has its BEGIN level with
        // it. A compound statement can come in only through the block, so an ELSE cannot attach
        // itself to an inner IF.
        if (R.Chance(65))
            Simple(In + 1, Semi);
        else
            Block(In, R.Range(2, 3), Semi);
    }

    void If(int In, bool Semi)
    {
        Line(In, Ex{"IF ", "if ", "if ("} + Condition() + Ex{" THEN", " then", ")"});
        // 55 in 100 IFs have no ELSE, and their body then ends the whole statement, so it takes
        // over Semi.
        if (!R.Chance(45)) {
            Body(In, Semi);
            return;
        }
        // With an ELSE the THEN part never ends in an IF of its own.
        if (R.Chance(50))
            Simple(In + 1, false);
        else
            Block(In, R.Range(2, 3), false);
        Line(In, "ELSE", "else", "else");
        Body(In, Semi);
    }

    void While(int In, bool Semi)
    {
        // The limit is at least 10, so s is positive inside the loop and both the division and the
        // subtraction at the start of the body make it smaller.
        unsigned K = R.Range(10, 500);
        Line(In, Ex{"WHILE s > ", "while s > ", "while (s > "} + Same(Num(K)) + Ex{" DO", " do", ")"});
        Line(In, "BEGIN", "begin", "{");
        if (R.Chance(50))
            Line(In + 1, Ex{"s := s / ", "s := s div ", "s := s / "} + Same(Num(R.Range(2, 5)) + ";"));
        else
            Line(In + 1, Same("s := s - " + Num(R.Range(1, 40)) + ";"));
        unsigned Count = R.Range(1, 2);
        for (unsigned N = 0; N < Count; N++)
            Statement(In + 1, true);
        EndBlock(In, Semi);
    }

    void Repeat(int In, bool Semi)
    {
        Line(In, "REPEAT", "repeat", "do {");
        Line(In + 1, Same("s := s + " + Num(R.Range(1, 20)) + ";"));
        unsigned Count = R.Range(1, 2);
        for (unsigned N = 0; N < Count; N++)
            Statement(In + 1, true);
        // UNTIL stops when the condition holds, while C goes on as long as it does, hence the
        // negation around the whole condition. C needs the final ";" whatever Semi says.
        Line(In, Ex{"UNTIL ", "until ", "} while (NOT ("} + Condition() + Ex{Term(Semi), Term(Semi), "));"});
    }

    void For(int In, bool Semi)
    {
        if (R.Chance(70))
            Line(In, Ex{"FOR i := 0 TO ", "for i := 0 to ", "for (i := 0; i <= "} + M("Size") +
                         Ex{" - 1 DO", " - 1 do", " - 1; i++)"});
        else
            Line(In, Ex{"FOR i := ", "for i := ", "for (i := "} + M("Size") +
                         Ex{" - 1 DOWNTO 0 DO", " - 1 downto 0 do", " - 1; i >= 0; i--)"});
        // Set after the header and cleared after the body. In between Statement writes no second
        // FOR, which would change the same i, and IntAtom may use table[i].
        InFor = true;
        Line(In, "BEGIN", "begin", "{");
        // Stands in every FOR, so the body is not empty when the draw below gives 0 statements.
        Line(In + 1, M("table") + Same("[i] := ") + M("table") + Same("[i] + ") + IntAtom() + Same(";"));
        unsigned Count = R.Range(0, 2);
        for (unsigned N = 0; N < Count; N++)
            Statement(In + 1, true);
        EndBlock(In, Semi);
        InFor = false;
    }

    // A state machine step over the station's states.
    void StateCase(int In, bool Semi)
    {
        Line(In, Ex{"CASE ", "case ", "switch ("} + M("state") + Ex{" OF", " of", ") {"});
        unsigned N = 0;
        while (N < StateCount) {
            // Each state is taken exactly once, since N moves on with every label; a repeated
            // label would be an error in C.
            Ex Label = Ex{"", "", "case "} + M(StateName[N++]);
            // In 30 of 100 cases the next state shares the arm, provided one is left. C gets a
            // second "case" in place of the comma.
            if (N < StateCount && R.Chance(30))
                Label = Label + Ex{", ", ", ", ": case "} + M(StateName[N++]);
            Line(In + 1, Label + Same(":"));
            Body(In + 1, true);
            // Written only for C, where the arm would otherwise run on into the next one.
            CLine(In + 2, "break;");
        }
        EndBlock(In, Semi);
    }

    void Case(int In, bool Semi)
    {
        if (R.Chance(40)) {
            StateCase(In, Semi);
            return;
        }
        unsigned Arms = R.Range(3, 5);
        // The modulus is larger than the number of arms: with 4 arms the remainder is taken by 7.
        // The other choice is the parameter a with whatever value it has.
        Ex Sel = R.Chance(50) ? M("state") + Ex{" % ", " mod ", " % "} + Same(Num(Arms + 3)) : Same("a");
        Line(In, Ex{"CASE ", "case ", "switch ("} + Sel + Ex{" OF", " of", ") {"});
        // The lowest label not yet used, which keeps the labels distinct. From 0, the pair "0, 2"
        // moves it to 3 and the range "3..4" then to 5; label 1 belongs to no arm.
        unsigned Next = 0;
        for (unsigned N = 0; N < Arms; N++) {
            std::string Label, CLabel;
            switch (R.Below(3)) {
            case 0:
                Label = Num(Next);
                CLabel = "case " + Num(Next);
                Next += 1;
                break;
            case 1:
                Label = Num(Next) + ", " + Num(Next + 2);
                CLabel = "case " + Num(Next) + ": case " + Num(Next + 2);
                Next += 3;
                break;
            default:
                Label = Num(Next) + ".." + Num(Next + 1);
                // Standard C has no ranges in case labels, so both values are listed.
                CLabel = "case " + Num(Next) + ": case " + Num(Next + 1);
                Next += 2;
                break;
            }
            Line(In + 1, Ex{Label, Label, CLabel} + Same(":"));
            Body(In + 1, true);
            CLine(In + 2, "break;");
        }
        if (R.Chance(60)) {
            // The last part of the switch, so C needs no break after it.
            Line(In, "ELSE", "else", "default:");
            Simple(In + 1, true);
        }
        EndBlock(In, Semi);
    }

    void Statement(int In, bool Semi)
    {
        // Statements nest, though rarely more than two deep.
        if (Depth >= 2 || (Depth == 1 && !R.Chance(15))) {
            Simple(In, Semi);
            return;
        }
        // Counts the open statements. The branches below leave the loop with break and not with
        // return, so that the count is taken back at the end.
        Depth++;
        for (;;) {
            // Of the 48 values 26 stand for a simple statement, which needs no construct, so the
            // redrawing can come to an end.
            unsigned Pick = R.Below(48);
            if (Pick < 26) {
                Simple(In, Semi);
                break;
            }
            if (Pick < 34 && Has(CIf)) {
                If(In, Semi);
                break;
            }
            // There is no lower bound here: with IF switched off, the values 26 to 33 fall to
            // WHILE, which then has 11 of the 48 instead of 3.
            if (Pick < 37 && Has(CWhile)) {
                While(In, Semi);
                break;
            }
            if (Pick >= 37 && Pick < 39 && Has(CRepeat)) {
                Repeat(In, Semi);
                break;
            }
            if (Pick >= 39 && Pick < 43 && Has(CFor) && !InFor) {
                For(In, Semi);
                break;
            }
            if (Pick >= 43 && Has(CCase)) {
                Case(In, Semi);
                break;
            }
        }
        Depth--;
    }

    uint32_t Mask;
    Rng R;
    unsigned ParamCount;  // rows of each module's recipe table
    // While a function's body is generated these hold that body alone; the rest is parked in
    // Function.
    std::string Tal, Pas, Cs;
    unsigned TL = 0, PL = 0, CL = 0;
    unsigned Mod = 0;
    std::string ModName;
    size_t ModFirst = 0;
    unsigned Base = 1;
    // In the order of writing, with modules ascending, which is what the walk in CallTarget and
    // the chain of calls rest on.
    std::vector<Func> Funcs;
    bool HasB = false;
    bool InFor = false;
    int Depth = 0;
};

}  // namespace

bool ParseConstructs(const std::string& List, uint32_t& Mask)
{
    Mask = 0;
    size_t Pos = 0;
    // With <= an empty list goes through once and yields an empty name, which leaves the mask at
    // 0. The last name sets Pos to one past the size and ends the loop.
    while (Pos <= List.size()) {
        size_t End = List.find(',', Pos);
        if (End == std::string::npos)
            End = List.size();
        std::string Name = List.substr(Pos, End - Pos);
        Pos = End + 1;
        // "none" adds nothing and also clears nothing, so "none,if" means the same as "if".
        if (Name.empty() || Name == "none")
            continue;
        if (Name == "all") {
            Mask = CAll;
            continue;
        }
        unsigned N = 0;
        while (N < ConstructCount && Name != ConstructName[N])
            N++;
        // An unknown name stops the parsing, and Mask then holds just the names before it; a
        // caller should use it only when the result is true.
        if (N == ConstructCount)
            return false;
        // "if,float" sets bits 0 and 6, which gives 65.
        Mask |= 1u << N;
    }
    return true;
}

std::string ConstructNames(uint32_t Mask)
{
    std::string S;
    // Names come out in table order, whatever order they were given in, and bits beyond the table
    // are ignored. Mask 0 gives "none", which ParseConstructs reads back as 0.
    for (unsigned N = 0; N < ConstructCount; N++)
        if (Mask & (1u << N))
            S += (S.empty() ? "" : ",") + std::string(ConstructName[N]);
    return S.empty() ? "none" : S;
}

GeneratedProgram GenerateProgram(unsigned Lines, uint32_t Mask, uint32_t Seed, unsigned TableRows)
{
    // At least one row, as the generated code indexes the table. Each call has a Generator of its
    // own, so calls do not influence one another.
    return Generator(Mask, Seed, TableRows < 1 ? 1 : TableRows).Run(Lines);
}

}  // namespace tlcbench

// The application object, its program services and the expansion of the
// program's arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "virko/check.h"
#include "virko/env.h"
#include "virko/filecoll.h"
#include "virko/filepath.h"
#include "virko/nls.h"
#include "virko/textmode/tmode.h"

namespace tmode {

Program* App = nullptr;

namespace {

// A null pointer must not reach the %s of a format, so it becomes an empty text.
const char* CheckText(const char* S)
{
    return S ? S : "";
}

// The check-failure routine while the application is being built: the
// screen is shut down, then the failure is reported the usual way.
void ConstructionHook(const char* Prefix, const char* Expr, int Failed, const char* File, int Line)
{
    Program* app = App;
    // The former routine is put back before anything else, so that a failure during the shutdown
    // does not enter this hook again.
    CheckFailed = app->SavedCheckFailed;
    app->Post(new Event(evAbort), 1);
    app->Done();
    CheckFailed(Prefix, Expr, Failed, File, Line);
    // Reached if the reporting routine returns. _exit runs no destructors and no exit handlers,
    // which would work on a half-built application.
    _exit(255);
}

// The check-failure routine of a running application: the failure is shown
// in a box before the screen is restored.
void RunningHook(const char* Prefix, const char* Expr, int Failed, const char* File, int Line)
{
    Program* app = App;
    CheckFailed = app->SavedCheckFailed;
    app->Post(new Event(evAbort), 1);
    // The box needs the screen, so it comes before Done. The same text goes to stderr after Done,
    // when the terminal is restored and the text stays readable.
    app->ShowCheckFailure(CheckText(Prefix), CheckText(Expr), Failed, CheckText(File), Line);
    app->Done();
    fprintf(stderr, "%s%s (= %d), file %s, line %d\nABNORMAL TERMINATION\n", CheckText(Prefix), CheckText(Expr),
            Failed, CheckText(File), Line);
    fflush(stderr);
    _exit(255);
}

void HookIdle()
{
    if (App)
        App->Idle();
}

String HookLoadMsg(unsigned short Num)
{
    return App->LoadMsg(Num);
}

Streamable* HookLoadResource(const String& Name, int MustExist)
{
    return App->LoadResource(Name, MustExist);
}

// Guards the service functions below. If Check returns, they fall back to null, 0 or an empty text
// and do not touch App.
bool AppOk()
{
    if (!App) {
        Check(CheckKindText[ckPrecondition], "App != 0", 1, "program", __LINE__);
        return false;
    }
    return true;
}

bool ThreadOk()
{
    if (!CurThread) {
        Check(CheckKindText[ckPrecondition], "CurThread != 0", 1, "program", __LINE__);
        return false;
    }
    return true;
}

} // namespace

// The order of the steps matters: the arguments are expanded first, the resource file is opened
// before anything is loaded from it, and the screen and the messages exist before the menu bar and
// the status line are made.
Program::Program(int aArgCount, char** aArgVec, MenuBarFactory MakeMenuBar, StatusLineFactory MakeStatusLine,
                 const String& aName)
    : Name(aName), ArgCount(aArgCount), ArgVec(aArgVec)
{
    RegisterClasses();
    ProcessId = static_cast<uint32_t>(getpid());
    App = this;
    ExpandArgs(ArgCount, ArgVec);
    // ExpandArgs changes the pointer only when it built a new vector. The object then takes over
    // the array and its strings; the original argv is never freed.
    if (ArgVec != aArgVec) {
        ExpandedVec.reset(ArgVec);
        for (int i = 0; i < ArgCount; i++)
            ExpandedArgs.emplace_back(ArgVec[i]);
    }
    OpenResourceFile(ArgVec);
    CreateStandardPalettes();
    InitNLS();
    Scr = new TextScreen(1);
    // The results of new are not kept here. Done frees the keyboard and the root window through
    // Kbd and Background, so their constructors have to enter them there.
    new TextKbd(0);
    new RootWindow;
    SavedCheckFailed = CheckFailed;
    CheckFailed = ConstructionHook;
    // Set before the two factories run, so that these can already load messages and resources.
    AppHooks.Idle = HookIdle;
    AppHooks.LoadMsg = HookLoadMsg;
    AppHooks.LoadResource = HookLoadResource;
    Messages = static_cast<MsgCollection*>(LoadResource("PROGRAM.Messages", 1));
    if (MakeMenuBar) {
        MenuBar = MakeMenuBar();
        if (MenuBar)
            MenuBar->Show();
    }
    if (MakeStatusLine)
        StatLine = MakeStatusLine();
    // Screen, root window and messages are in place by now, so a failure can be shown in a box
    // from here on.
    CheckFailed = RunningHook;
}

// A small setup without screen, keyboard, arguments or bars. The check routine stays as it is and
// is only saved, and Res belongs to the object, as Done deletes it.
Program::Program(TestSetup, const String& aName, ResourceFile* Res) : ResFile(Res), Name(aName)
{
    RegisterClasses();
    App = this;
    SavedCheckFailed = CheckFailed;
    AppHooks.Idle = HookIdle;
    AppHooks.LoadMsg = HookLoadMsg;
    AppHooks.LoadResource = HookLoadResource;
}

Program::~Program()
{
    Done();
    // The hooks lead to this object through App, so they are reset before it is gone.
    AppHooks = AppServiceHooks();
    while (Queue.NotEmpty())
        Queue.Get();
}

String ResourceSearchList(const String& Name, const char* Argv0, String& ResDir)
{
    // The search list: the NAMEPATH variable, the program's folder, the
    // current folder, then the folders of PATH.  The program's own folder
    // comes before the current one so that a file planted in the working
    // folder is not read in place of the installed one.
    String path = GetEnvVar("PATH");
    // The parts of the list are joined with ';', so the ':' between the folders of PATH is changed
    // to match.
    for (uint32_t i = 0; i < path.GetLength(); i++)
        if (path[i] == ':')
            path.SetChar(i, ';');
    String cur = GetCurrentDir();
    DelPathSep(cur);
    // Each part is put in front of the others, so the one added last is searched first. Started as
    // /opt/demo/demo in /work with the PATH /usr/bin:/bin, the list becomes
    // /opt/demo;/work;/usr/bin;/bin.
    path = cur + ";" + path;
    if (Argv0) {
        String dir, file;
        SplitPath(String(Argv0), dir, file);
        // A program started by its bare name has no folder in Argv0, and then nothing is added for
        // it.
        if (!dir.IsEmpty()) {
            String abs = MakeAbsPath(dir);
            DelPathSep(abs);
            path = abs + ";" + path;
        }
    }
    // For the program name "demo" the variable is DEMOPATH.
    String var = Name;
    NLSUpCase(const_cast<char*>(var.c_str()));
    var += "PATH";
    String own = GetEnvVar(var);
    if (!own.IsEmpty()) {
        // ResDir is set only in this case. If it stays empty, OpenResourceFile uses the folder in
        // which it found the file.
        ResDir = own;
        path = own + ";" + path;
    }
    return path;
}

void Program::OpenResourceFile(char** Argv)
{
    String path = ResourceSearchList(Name, Argv && Argv[0] ? Argv[0] : nullptr, ResDir);
    String file = Name + ".res";
    String full = SearchPathList(path, file, 4);
    if (full.IsEmpty()) {
        String msg("Error loading resource file %s", file.c_str());
        INTERNAL_ERROR(msg.c_str());
        // If INTERNAL_ERROR returns, ResFile stays null, and LoadResource tests for that.
        return;
    }
    String dir, base;
    SplitPath(full, dir, base);
    ResFile = new ResourceFile(new FileStream(full, "rb", 4096));
    if (ResFile->Status != 0) {
        INTERNAL_ERROR("Cannot open resource file");
        return;
    }
    if (ResDir.IsEmpty())
        ResDir = dir;
    // The names below are simply appended, so the folder has to end in a separator.
    AddPathSep(ResDir);
    HelpFile = ResDir + Name + ".hlp";
    if (!FileExists(HelpFile, 4))
        HelpFile = "";
}

Streamable* Program::LoadResource(const String& aName, int MustExist)
{
    if (!ResFile) {
        if (MustExist)
            INTERNAL_ERROR("LoadResource called but resource file doesn't exist");
        return nullptr;
    }
    // The name for the current language comes first, then the plain name, then the one for
    // language 2. With language 7, "PROGRAM.Messages" is looked up as "007.PROGRAM.Messages",
    // "PROGRAM.Messages" and "002.PROGRAM.Messages".
    String names[3] = {String("%03d.%s", NLSLanguage(), aName.c_str()), aName, String("%03d.%s", 2, aName.c_str())};
    int32_t idx = -1;
    for (const String& n : names) {
        idx = ResFile->IndexOf(n);
        if (idx >= 0)
            break;
    }
    Streamable* o = idx >= 0 ? ResFile->Get(idx) : nullptr;
    if (o)
        return o;
    // A null result can mean a missing name or a failed read, and the stream status tells them
    // apart. An optional resource that is merely missing gives null without a message, but a
    // failed read is reported in either case.
    int status = ResFile->S ? ResFile->S->GetStatus() : 0;
    if (MustExist) {
        if (status == stGetError) {
            String msg("Resource %s: ID %d not registered", aName.c_str(), ResFile->S->GetErrorInfo());
            INTERNAL_ERROR(msg.c_str());
        }
        String msg = String("Missing resource: ") + aName;
        INTERNAL_ERROR(msg.c_str());
    } else if (status != 0) {
        String msg("Resource %s: Stream error, status = %d", aName.c_str(), status);
        INTERNAL_ERROR(msg.c_str());
    }
    return nullptr;
}

const String& Program::LoadMsg(uint16_t Num)
{
    // The messages are loaded on demand, so a call after FreeMessages brings them back.
    if (!Messages) {
        Streamable* o = LoadResource("PROGRAM.Messages", 1);
        // The class is tested before the static_cast below, which would accept any object.
        if (o && o->GetClassID() != MsgCollection::ClassID) {
            delete o;
            o = nullptr;
            INTERNAL_ERROR("Missing resource: PROGRAM.Messages");
        }
        Messages = static_cast<MsgCollection*>(o);
        if (!Messages)
            return EmptyString;
    }
    return Messages->GetMsg(Num);
}

String& Program::GetAppMessagesName(String& Out)
{
    String up(Name);
    NLSUpCase(const_cast<char*>(up.c_str()));
    // The program name "demo" gives "@DEMO.Messages".
    Out = String("@") + up + ".Messages";
    return Out;
}

const String& Program::LoadAppMsg(uint16_t Num)
{
    if (!AppMessages) {
        String n;
        Streamable* o = LoadResource(GetAppMessagesName(n), 1);
        if (o && o->GetClassID() != MsgCollection::ClassID) {
            delete o;
            o = nullptr;
            INTERNAL_ERROR("Missing resource: application messages");
        }
        AppMessages = static_cast<MsgCollection*>(o);
        if (!AppMessages)
            return EmptyString;
    }
    return AppMessages->GetMsg(Num);
}

void Program::FreeMessages()
{
    delete Messages;
    // The null makes the next LoadMsg load the messages again and makes a second call harmless.
    Messages = nullptr;
}

void Program::FreeAppMessages()
{
    delete AppMessages;
    AppMessages = nullptr;
}

void Program::Idle()
{
    if (ScreenChanged && Scr) {
        // Cleared before the mode is set, so a change that arrives meanwhile is not lost but
        // handled by the next call.
        ScreenChanged = 0;
        uint16_t w = Scr->XSize, h = Scr->YSize;
        uint32_t c = Scr->Color;
        Scr->SetMode(512);
        // The event goes out only if the width, height or colour setting really differs from
        // before, and it carries the new screen rectangle.
        if (w != Scr->XSize || h != Scr->YSize || c != Scr->Color)
            Post(new Event(evScreenSizeChange,
                           static_cast<Object*>(new RectObject(Rect(0, 0, static_cast<short>(Scr->XSize),
                                                                    static_cast<short>(Scr->YSize))))),
                 1);
    }
    Time t;
    unsigned oldSec = LastTime.GetSec(), newSec = t.GetSec();
    LastTime = t;
    // Every event gets a Time object of its own, so no two events share one.
    Post(new Event(evIdle, static_cast<Object*>(new Time(t))), 1);
    if (newSec != oldSec) {
        Post(new Event(evSecondChange, static_cast<Object*>(new Time(t))), 1);
        // The minute event follows the second event of the tick whose second is 0.
        if (newSec == 0)
            Post(new Event(evMinuteChange, static_cast<Object*>(new Time(t))), 1);
    }
}

// Takes over E. With Dispatch 0 the event only waits in the queue until a later dispatch.
void Program::Post(Event* E, int Dispatch)
{
    {
        std::lock_guard<std::recursive_mutex> lock(QueueLock);
        Queue.Put(E, 0);
    }
    // The lock is released by now, so handlers do not run while this call holds the queue.
    if (Dispatch)
        DispatchEvents();
}

void Program::DispatchEvents()
{
    // The lock covers only the taking of one event. A handler may therefore post events itself;
    // with Dispatch set, its call empties the queue before it returns here.
    for (;;) {
        Event* e = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(QueueLock);
            if (Queue.NotEmpty())
                e = Queue.Get();
        }
        if (!e)
            return;
        Broadcast(e);
    }
}

void Program::Broadcast(Event* E)
{
    // The qualifier selects the free function; without it the method would call itself without
    // end.
    tmode::Broadcast(E);
}

void Program::ShowCheckFailure(const char* Prefix, const char* Expr, int Failed, const char* File, int Line)
{
    // Until all three exist no box can be drawn, and the text that RunningHook writes to stderr
    // has to do.
    if (!Scr || !Background || !Messages)
        return;
    String text("%s%s (= %d)\nfile %s\nline %d", Prefix, Expr, Failed, File, Line);
    WarnBox(text);
}

// May run more than once, for instance from a check hook and then from the destructor: each
// pointer is set to null after its delete. The bars and the root window go before the screen they
// are shown on.
void Program::Done()
{
    if (SavedCheckFailed)
        CheckFailed = SavedCheckFailed;
    delete ResFile;
    ResFile = nullptr;
    delete StatLine;
    StatLine = nullptr;
    delete MenuBar;
    MenuBar = nullptr;
    delete Background;
    Background = nullptr;
    delete Scr;
    Scr = nullptr;
    delete Kbd;
    Kbd = nullptr;
    FreeMessages();
    FreeAppMessages();
    DeleteStandardPalettes();
    RestoreSignalDispatch();
}

void Program::DeleteArg(int Index)
{
    bool ok = Index >= 0 && Index < ArgCount;
    Check(CheckKindText[ckPrecondition], "Index >= 0 && Index < ArgCount", !ok, "program", __LINE__);
    if (!ok)
        return;
    // The last step copies the null behind the arguments, so the vector stays terminated. With 3
    // arguments and Index 1, argument 2 moves to 1, the null moves to 2 and ArgCount becomes 2.
    for (int i = Index; i < ArgCount; i++)
        ArgVec[i] = ArgVec[i + 1];
    ArgCount--;
}

void Program::SetScreenMode(uint16_t Mode)
{
    if (!Scr || Scr->Mode == Mode)
        return;
    // The root window is told directly here, without an event as in Idle, and also when the size
    // stayed the same.
    Scr->SetMode(Mode);
    if (Background)
        Background->ScreenSizeChanged(Rect(0, 0, static_cast<short>(Scr->XSize), static_cast<short>(Scr->YSize)));
}

void Program::RedrawScreen()
{
    if (Background)
        Background->Redraw();
}

// ---------------------------------------------------------------------------
// Program services

char** GetArgVec()
{
    return AppOk() ? App->ArgVec : nullptr;
}

int GetArgCount()
{
    return AppOk() ? App->ArgCount : 0;
}

void DeleteArg(int Index)
{
    if (AppOk())
        App->DeleteArg(Index);
}

const String& GetProgName()
{
    return AppOk() ? App->Name : EmptyString;
}

int HelpAvailable()
{
    // Unlike the functions above, this one treats a missing application as an ordinary case and
    // raises no check.
    return App && !App->HelpFile.IsEmpty() ? 1 : 0;
}

void ShowNoHelp()
{
    ErrorBox(::LoadMsg(HelpAvailable() ? 901 : 900));
}

const String& LoadAppMsg(uint16_t Num)
{
    return AppOk() ? App->LoadAppMsg(Num) : EmptyString;
}

void FreeMessages()
{
    if (AppOk())
        App->FreeMessages();
}

void FreeAppMessages()
{
    if (AppOk())
        App->FreeAppMessages();
}

namespace {
StatusLine* StatLineOk()
{
    if (!AppOk())
        return nullptr;
    // Asking for a status line the program does not have fails the check. If Check returns, the
    // callers get null and do nothing.
    Check(CheckKindText[ckPrecondition], "StatLine != 0", App->StatLine == nullptr, "program", __LINE__);
    return App->StatLine;
}
} // namespace

void PushStatusLine(const String& Text)
{
    if (StatusLine* s = StatLineOk())
        s->Push(Text);
}

void PushStatusLine(uint32_t Entries)
{
    if (StatusLine* s = StatLineOk())
        s->Push(Entries);
}

void PopStatusLine()
{
    if (StatusLine* s = StatLineOk())
        s->Pop();
}

void SetStatusLine(const String& Text)
{
    if (StatusLine* s = StatLineOk())
        s->SetText(Text);
}

void SetStatusLine(uint32_t Entries)
{
    if (StatusLine* s = StatLineOk())
        s->SetText(Entries);
}

String& KeyToName(String& Out, uint16_t Key)
{
    return KbdGetKeyName(Out, Key);
}

String& HotKeyName(String& Out, uint16_t Key)
{
    String n;
    KeyToName(n, Key);
    // A key named "F1" gives "~F1~"; HotKeyLabel adds a blank on either side.
    Out = String("~") + n + "~";
    return Out;
}

String& HotKeyLabel(String& Out, uint16_t Key)
{
    String n;
    KeyToName(n, Key);
    Out = String(" ~") + n + "~ ";
    return Out;
}

uint16_t GetKey()
{
    return ThreadOk() ? CurThread->GetKey() : kbNoKey;
}

void PutKey(uint16_t Key)
{
    if (ThreadOk())
        CurThread->PutKey(Key);
}

void RegisterKey(uint16_t Key)
{
    if (ThreadOk())
        CurThread->RegisterKey(Key);
}

void UnregisterKey(uint16_t Key)
{
    if (ThreadOk())
        CurThread->UnregisterKey(Key);
}

int KeyIsRegistered(uint16_t Key)
{
    return ThreadOk() ? CurThread->KeyIsRegistered(Key) : 0;
}

// Takes over E in both cases: without an application it is deleted here.
void PostEvent(Event* E)
{
    if (AppOk())
        App->Post(E, 1);
    else
        delete E;
}

void PostEvent(uint32_t What)
{
    PostEvent(new Event(What));
}

void PostEvent(uint32_t What, uint32_t Info)
{
    PostEvent(new Event(What, Info));
}

void PostDataEvent(uint32_t What, uint32_t Data)
{
    // The cast to a signed type selects another constructor of Event than the one PostEvent uses
    // for its unsigned Info.
    PostEvent(new Event(What, static_cast<int32_t>(Data)));
}

void PostEvent(uint32_t What, Object* Obj)
{
    PostEvent(new Event(What, Obj));
}

void SetScreenChanged()
{
    // Only sets a flag; the next Idle looks at the screen and posts the event.
    if (AppOk())
        App->ScreenChanged = 1;
}

// ---------------------------------------------------------------------------
// Argument expansion

namespace {

void AddArg(const String& A, StringColl& Out, bool& Expanded)
{
    // An argument that begins with '-' is an option and is kept as it is, even with wildcard
    // characters in it.
    if (!A.IsEmpty() && A[0] != '-' && HasWildcards(A)) {
        ExpandWildcard(A, Out);
        Expanded = true;
    } else {
        Out.Insert(new String(A));
    }
}

} // namespace

void ExpandWildcard(const String& Pattern, StringColl& Out)
{
    String dir, name;
    SplitPath(Pattern, dir, name);
    FileInfoColl files(100, 50);
    String d = dir;
    ReadDirEntries(files, d, name, 0xFFFF, 0);
    // A pattern without a match is passed on unchanged, so the program can name it in its own
    // message.
    if (files.GetCount() == 0) {
        Out.Insert(new String(Pattern));
        return;
    }
    for (int i = 0; i < files.GetCount(); i++)
        Out.Insert(new String(files.At(i)->Name));
}

// Both references are changed only when something was expanded. The caller then owns the new array
// and each string in it, all made with new[].
void ExpandArgs(int& ArgCount, char**& ArgVec)
{
    if (!ArgVec || !ArgVec[0])
        return;
    StringColl args(20, 20);
    args.Insert(new String(ArgVec[0]));
    bool expanded = false;
    for (int i = 1; ArgVec[i]; i++) {
        const char* a = ArgVec[i];
        // An argument "@name" stands for the lines of that file. If the file cannot be opened, the
        // argument is treated like any other.
        FILE* f = a[0] == '@' ? fopen(a + 1, "r") : nullptr;
        if (!f) {
            AddArg(String(a), args, expanded);
            continue;
        }
        char line[512];
        while (fgets(line, sizeof line, f)) {
            size_t len = strlen(line);
            size_t s = 0;
            // Strips blanks and control characters, the line end among them, from both ends.
            // Blanks inside stay, so the line "  a b " is one argument, "a b".
            while (s < len && static_cast<unsigned char>(line[s]) >= 1 && static_cast<unsigned char>(line[s]) <= 32)
                s++;
            while (len > s && static_cast<unsigned char>(line[len - 1]) >= 1 &&
                   static_cast<unsigned char>(line[len - 1]) <= 32)
                len--;
            line[len] = 0;
            AddArg(String(line + s), args, expanded);
            // Set even without wildcards, as the lines have taken the place of the "@name"
            // argument.
            expanded = true;
        }
        fclose(f);
    }
    if (!expanded)
        return;
    int n = args.GetCount();
    // One place more than there are arguments, for the closing null that DeleteArg and loops over
    // the vector rely on.
    char** v = new char*[static_cast<size_t>(n) + 1];
    for (int i = 0; i < n; i++) {
        const String& s = *args.At(i);
        v[i] = new char[s.GetLength() + 1];
        memcpy(v[i], s.c_str(), s.GetLength() + 1);
    }
    v[n] = nullptr;
    ArgCount = n;
    ArgVec = v;
}

} // namespace tmode

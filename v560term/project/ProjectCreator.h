// New TALIX sources made from their templates: a new project's main source
// (File/New/Project) and a new include file.
#pragma once

#include <string>

#include "wlib/WFilePath.h"

class ProjectCreator : public WObject {
public:
    ~ProjectCreator() override = default;
    // Asks for the new main source's name ("Create New Project") and writes
    // the project template into it; true when written (GetPath names it).
    // A name without the main source's extension gets it added, also after
    // another extension ("plant.v2" becomes "plant.v2.tlc"). An existing
    // file, and a path that holds a backslash, are refused with an error box.
    bool CreateProject();
    // Writes the include template into file, replacing what is there; false
    // (after the error box) when it cannot be written.
    static bool CreateIncludeFile(const WFilePath& file);
    // True, once an error box has said so, when path holds a backslash,
    // which a project's name and folder cannot hold.
    static bool RefusedForBackslash(const WString& path);
    const WFilePath& GetPath() const { return Path; }

    // The templates' bytes for a file of that name (with extension), line
    // ends CR LF as text files of the controller's sources have them.
    static WString ProjectText(const WFilePath& file);
    static WString IncludeText(const WFilePath& file);
    // The program's name for a main source called name (without extension):
    // an identifier of the language made from it, since the file's name
    // may hold blanks, hyphens, other letters, a reserved word or a name the
    // compiler predefines.
    static std::string ProgramName(const std::string& name);

private:
    bool WriteProjectTemplate();
    WFilePath Path;
};

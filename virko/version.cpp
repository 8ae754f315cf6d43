// Placeholder translation unit so that the library is never empty.
namespace virko { const char* LibraryName() { return "VIRKO"; } }

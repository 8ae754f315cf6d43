// WString and WVector: the string and vector types of the W layer.
// WString holds bytes (NUL allowed) with value semantics; it never converts
// implicitly to const char*, so it cannot slip through a printf "..." list.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

template <class T>
using WVector = std::vector<T>;

class WObject {
public:
    virtual ~WObject() = default;
};

class WString {
public:
    WString() = default;
    WString(const char* s) : S(s ? s : "") {}
    WString(const char* s, size_t n) : S(s, n) {}
    WString(std::string s) : S(std::move(s)) {}
    WString(std::string_view s) : S(s) {}

    const char* c_str() const { return S.c_str(); }
    const std::string& str() const { return S; }
    std::string& str() { return S; }
    int GetLength() const { return static_cast<int>(S.size()); }
    size_t size() const { return S.size(); }
    bool IsEmpty() const { return S.empty(); }
    char operator[](size_t i) const { return S[i]; }

    // pos may lie beyond the end (gives ""); n < 0 means "to the end".
    WString Substring(int pos, int n = -1) const;
    // Byte index of needle at or after start, -1 when absent. Case-insensitive means ASCII.
    int Position(const WString& needle, int start = 0, bool ignoreCase = false) const;
    // Removes blanks (the space character only) on both sides.
    WString Trim() const;
    WString TrimLeft() const;
    WString TrimRight() const;
    WString ToUpper() const;
    int CompareIgnoreCase(const WString& o) const;

    // printf-style formatting; the format is checked by the compiler.
    static WString Sprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

    WString& operator+=(const WString& o) { S += o.S; return *this; }
    WString& operator+=(const char* o) { S += o; return *this; }
    WString& operator+=(char c) { S += c; return *this; }
    friend WString operator+(WString a, const WString& b) { a.S += b.S; return a; }
    friend WString operator+(WString a, const char* b) { a.S += b; return a; }
    friend WString operator+(const char* a, const WString& b) { return WString(std::string(a) + b.S); }
    friend bool operator==(const WString& a, const WString& b) { return a.S == b.S; }
    friend bool operator==(const WString& a, const char* b) { return a.S == b; }
    friend bool operator<(const WString& a, const WString& b) { return a.S < b.S; }

private:
    std::string S;
};

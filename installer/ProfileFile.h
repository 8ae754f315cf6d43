// Reading of the medium's selection files: Windows profile-file rules.
#pragma once

#include <string>
#include <vector>

// A profile file held as its lines. Section and key names are compared
// without regard to case, values lose their surrounding blanks and then one
// pair of matching quotes around them, a missing section or key reads as the
// empty string and a value keeps at most ValueMax characters. A leading
// UTF-8 byte-order mark is skipped.
class ProfileFile {
public:
    // The longest value a read gives back; longer ones are cut.
    static constexpr size_t ValueMax = 8191;
    // Files beyond this size are not read (they read as empty).
    static constexpr size_t FileMax = 1 << 20;

    // False when the file cannot be read or is too large; it then reads as empty.
    bool Load(const std::string& path);
    void SetText(const std::string& text);
    // The value of the first key of that name in the first section of that name.
    std::string Get(const std::string& section, const std::string& key) const;

private:
    std::vector<std::string> Lines;
};

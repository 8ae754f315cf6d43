// Sets environment variables for one test and puts the old values back.
#pragma once
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

class EnvFixture {
public:
    ~EnvFixture()
    {
        // A name that was unset before holds an empty optional and is removed again, not set to an
        // empty text.
        for (auto& [Name, Old] : Saved) {
            if (Old)
                setenv(Name.c_str(), Old->c_str(), 1);
            else
                unsetenv(Name.c_str());
        }
    }
    void Set(const std::string& Name, const char* Value)  // null unsets
    {
        // Only the first Set of a name saves the old value, so later calls for it cannot overwrite
        // what gets restored.
        if (Saved.find(Name) == Saved.end()) {
            const char* Old = std::getenv(Name.c_str());
            Saved[Name] = Old ? std::optional<std::string>(Old) : std::nullopt;
        }
        if (Value)
            setenv(Name.c_str(), Value, 1);
        else
            unsetenv(Name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> Saved;
};

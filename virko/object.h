// Root classes of the foundation library's objects and persistent objects.
#pragma once

class Stream;

// Marker argument of the constructors that build an empty shell for Load.
struct StreamableInitMarker {};
inline constexpr StreamableInitMarker StreamableInit{};

class Object {
public:
    constexpr Object() = default;
    virtual ~Object() = default;
};

// A persistent object: written with Store, read back with Load into a shell
// built by the class's StreamableInit constructor.  The base versions of the
// three operations report "Call to abstract method".
class Streamable : public Object {
public:
    constexpr Streamable() = default;
    virtual void Load(Stream& S);
    virtual void Store(Stream& S) const;
    virtual unsigned short GetClassID() const;
};

// The foundation library's exception: a message text. The configuration
// parser derives its own exceptions from it.
#pragma once
#include "virko/String.h"

class VirkoException {
public:
    explicit VirkoException(const String& Message) : Msg(Message) {}
    explicit VirkoException(const char* Message = "") : Msg(Message) {}
    VirkoException(const VirkoException&) = default;
    VirkoException& operator=(const VirkoException&) = default;
    virtual ~VirkoException() = default;
    // A hook for derived exceptions; does nothing here.
    virtual void Report() const {}

    String Msg;
};

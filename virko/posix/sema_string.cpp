// The named constructors of the locks that take a String.
#include "virko/sema.h"
#include "virko/String.h"

Mutex::Mutex(const String& Name, int InitialOwner) { Create(Name.c_str(), InitialOwner); }
EventSem::EventSem(const String& Name, int InitialState) { Create(Name.c_str(), InitialState); }
Semaphore::Semaphore(const String& Name, int InitialCount, int MaxCount)
{
    Create(Name.c_str(), InitialCount, MaxCount);
}

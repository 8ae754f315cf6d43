// A private temporary folder for one test, removed with everything in it.
#pragma once
#include "testkit/TempDir.h"

using testkit::TempDir;

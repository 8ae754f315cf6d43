// A private temporary folder for one test, removed with everything in it.
#pragma once
#include "testkit/tempdir.h"

using testkit::TempDir;

// Advanced mode over volumes made by mkfs.fat and mtools: the FAT copies found, the
// entries carved off a volume formatted again over its contents, and the carving
// tests on hand-placed entries.
#include <gtest/gtest.h>

#include "tests/fat/fat_support.h"
#include "tests/support/test_support.h"

using namespace fattest;

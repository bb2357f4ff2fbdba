#include "ui/checkbox_tree.h"

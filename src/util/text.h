#pragma once
// Every text helper at once, for the files that use most of them.
#include "util/encoding.h"
#include "util/escaping.h"
#include "util/strings.h"
#include "util/text_format.h"

// The old name of docs/markup/url_resolve.h, kept only while files owned
// elsewhere still include it.
#pragma once

#include "docs/markup/url_resolve.h"

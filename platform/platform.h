// SPDX-License-Identifier: MIT
// The whole layer over the operating system at once, for a source that
// uses most of it; one concern's header is the better include.
#pragma once

#include "platform/files.h"
#include "platform/process.h"

// SPDX-License-Identifier: MIT
// What the Windows sources of the layer share: the UTF-8 and UTF-16 forms
// of text, the system's messages and a file's identity. For those sources
// alone, as it includes the system's headers.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace ombrix::platform {

inline HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view wide);

// The system's message for `code`: US English if it has one, else the
// default language, without the trailing line break.
std::string message_for(DWORD code);
std::string last_error();

// Whether two open handles are one file: by ID where both IDs are known,
// else by the full paths that the system resolves them to.
bool same_file(HANDLE a, HANDLE b);

// An absolute path in the \\?\ form (\\?\UNC\ for network paths) when it is
// MAX_PATH characters or more, which lifts the old length limit; as it is
// otherwise.
std::wstring long_form(std::wstring full);

}  // namespace ombrix::platform

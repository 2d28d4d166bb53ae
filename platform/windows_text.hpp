#pragma once

// The wide-text and error-text helpers live in text/windows_text.hpp; this
// name stays for the files that still include it from here.

#include "text/windows_text.hpp"

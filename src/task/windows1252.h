#pragma once
// The Windows-1252 code page, in which ComputerEase stores its texts.
#include <string>
#include <string_view>

#include "core/expected.h"

namespace mavrel::task {

// Decodes Windows-1252 bytes into UTF-8. The five bytes that the code page
// leaves unassigned map to the control characters of the same number, as
// in the WHATWG tables, so every byte string decodes.
Expected<std::string> windows1252BytesToUTF8(std::string_view bytes);

// The same, appending to `out` (the export's hot path).
void appendWindows1252AsUTF8(std::string& out, std::string_view bytes);

}  // namespace mavrel::task

#pragma once
// A value too long for its grid column, shown whole: the text wrapped to the
// terminal's width over the whole screen, to be read line by line.
#include <string>
#include <vector>

#include "host/Terminal.h"

namespace qdbsql {

// Text (host text, as the grid shows it) cut into lines of at most Width
// characters: at its own line breaks, else at the last blank that fits, else
// anywhere.
std::vector<std::string> WrapText(const std::string& Text, int Width);

// Shows Title and the wrapped Text until q, Esc, v or Enter; Up, Down, PageUp,
// PageDown, Home and End scroll.
void ShowValue(host::TTerminal& Terminal, const std::string& Title, const std::string& Text);

}  // namespace qdbsql

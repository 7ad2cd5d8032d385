/*
 * Wraps a text to the terminal's width and pages through it in a loop that draws, waits for a key
 * and moves the top line. Each pass measures the terminal and wraps anew, so a changed size takes
 * effect after the next key.
 */
#include "tools/qdbsql/value_view.h"

#include <algorithm>
#include <sstream>

namespace qdbsql {

std::vector<std::string> WrapText(const std::string& Text, int Width) {
  // At least 1: a width of 0 would cut nothing off a word, and the inner loop would never end.
  const size_t width = static_cast<size_t>(std::max(1, Width));
  std::vector<std::string> lines;
  std::istringstream in(Text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    while (line.size() > width) {
      // The search includes index width, as a blank there still leaves a full line: "hello world"
      // at width 5 gives "hello" and "world".
      size_t cut = line.rfind(' ', width);
      if (cut == std::string::npos || cut == 0) cut = width;
      lines.push_back(line.substr(0, cut));
      // The blank at the cut is dropped; a cut inside a word loses no character.
      line.erase(0, cut < line.size() && line[cut] == ' ' ? cut + 1 : cut);
    }
    lines.push_back(line);
  }
  if (lines.empty()) lines.emplace_back();
  return lines;
}

void ShowValue(host::TTerminal& Terminal, const std::string& Title, const std::string& Text) {
  int top = 0;
  for (;;) {
    const int width = Terminal.Width();
    const int rows = std::max(1, Terminal.Height() - 2);
    const std::vector<std::string> lines = WrapText(Text, width);
    const int last = std::max(0, static_cast<int>(lines.size()) - rows);
    top = std::clamp(top, 0, last);
    Terminal.Clear();
    Terminal.Fill(0, 0, width, ' ', host::caReverse);
    Terminal.Write(0, 1, Title, host::caReverse, width - 2);
    for (int row = 0; row < rows && top + row < static_cast<int>(lines.size()); ++row)
      Terminal.Write(1 + row, 0, lines[static_cast<size_t>(top + row)], host::caNormal, width);
    const std::string status = "Lines " + std::to_string(top + 1) + "-" +
                               std::to_string(std::min(static_cast<int>(lines.size()), top + rows)) + " of " +
                               std::to_string(lines.size()) + "  Up, Down, PgUp, PgDn: scroll  q: back to the grid";
    Terminal.Fill(rows + 1, 0, width, ' ', host::caReverse);
    Terminal.Write(rows + 1, 0, status, host::caReverse, width);
    Terminal.SetCursor(0, 0, false);
    Terminal.Refresh();
    const host::TKey key = Terminal.ReadKey();
    switch (key.Code) {
      case host::kcNone:
      case host::kcEscape:
      case host::kcEnter: return;
      case host::kcChar:
        if (key.Ch == 'q' || key.Ch == 'Q' || key.Ch == 'v') return;
        break;
      case host::kcUp: --top; break;
      case host::kcDown: ++top; break;
      case host::kcPageUp: top -= rows; break;
      case host::kcPageDown: top += rows; break;
      case host::kcHome: top = 0; break;
      case host::kcEnd: top = last; break;
      default: break;
    }
  }
}

}  // namespace qdbsql

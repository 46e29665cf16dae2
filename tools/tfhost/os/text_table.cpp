/*
 * Renders a table in two passes: the first finds the widest cell of each column, the second pads
 * the cells to it. The header fixes the number of columns, so longer rows are cut and shorter ones
 * get empty cells.
 */
#include "text_table.h"

#include <algorithm>

namespace tfcli {

namespace {

// Columns count characters, not bytes: UTF-8 continuation bytes take no room.
size_t DisplayWidth(const std::string& text)
{
  // Skips bytes of the form 10xxxxxx: the two bytes C3 A9 count as one character.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

std::string TextTable::Render(const std::string& indent) const
{
  std::vector<size_t> widths(m_header.size(), 0);
  auto measure = [&](const std::vector<std::string>& row) {
    for (size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], DisplayWidth(row[i]));
  };
  measure(m_header);
  for (const auto& row : m_rows) measure(row);
  std::string out;
  auto emit = [&](const std::vector<std::string>& row) {
    std::string line = indent;
    for (size_t i = 0; i < widths.size(); ++i) {
      const std::string cell = i < row.size() ? row[i] : "";
      line += cell;
      // The cell was measured above, so the subtraction cannot wrap; width 5 and a cell of 3 give
      // 4 blanks.
      if (i + 1 < widths.size()) line += std::string(widths[i] - DisplayWidth(cell) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  };
  emit(m_header);
  for (const auto& row : m_rows) emit(row);
  return out;
}

}  // namespace tfcli

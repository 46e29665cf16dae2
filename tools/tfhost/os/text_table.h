// Columns aligned for the terminal.
#pragma once

#include <string>
#include <vector>

namespace tfcli {

class TextTable {
 public:
  explicit TextTable(std::vector<std::string> header) : m_header(std::move(header)) {}
  void Add(std::vector<std::string> row) { m_rows.push_back(std::move(row)); }
  // Every column as wide as its widest cell, two spaces between columns, no trailing blanks.
  std::string Render(const std::string& indent = "") const;

 private:
  std::vector<std::string> m_header;
  std::vector<std::vector<std::string>> m_rows;
};

}  // namespace tfcli

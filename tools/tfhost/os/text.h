// The small text operations tfhost's messages and readers share: one spelling of each, so that every
// message quotes and lists alike.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tfcli {

// The text without the leading and trailing characters of `blanks`.
std::string Trim(std::string_view text, std::string_view blanks = " \t");

// The text between double quotes, as messages show a name or a value the user typed.
std::string Quoted(std::string_view text);

// The items in order with `separator` between them.
std::string Join(const std::vector<std::string>& items, std::string_view separator = ", ");

}  // namespace tfcli
